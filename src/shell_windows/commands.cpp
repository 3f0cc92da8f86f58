#include "shell_windows/commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "platform/shell.h"
#include "shell_windows/active_editor.h"
#include "shell_windows/deep_links.h"
#include "shell_windows/desk_aux.h"
#include "shell_windows/doc_window.h"
#include "shell_windows/tray.h"

namespace kyv::shell_windows {

using commands::Args;
using commands::Call;
using std::optional;
using std::string;

namespace {

template <class T>
Result<std::shared_ptr<T>> state_of(const Call& call, const char* name) {
  auto state = call.states->get<T>();
  if (!state) return fail(fmt::format("state not managed: {}", name));
  return state;
}

Json optional_text(const optional<string>& text) { return text ? Json(*text) : Json(nullptr); }

template <class Table>
commands::Handler text_payload_getter(const char* table_name) {
  return [table_name](Call& call) -> Result<Json> {
    KYV_TRY(auto table, state_of<Table>(call, table_name));
    return optional_text(text_window_payload(*table, call.window));
  };
}

}  // namespace

void register_commands(commands::Router& router) {
  router.set_handler("get_pending_open_file_paths", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of<PendingOpenFileState>(call, "PendingOpenFileState"));
    return Json(take_pending_open_file_paths(*state));
  });
  router.set_handler("take_pending_kxserver_invite", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of<PendingKxserverInviteState>(call, "PendingKxserverInviteState"));
    return optional_text(take_pending_kxserver_invite(*state));
  });

  router.set_handler("create_doc_window", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto payload, args.get<DocWindowPayload>("payload"));
    KYV_TRY(auto label, create_doc_window(*call.shell, *call.states, payload));
    return Json(label);
  });
  router.set_handler("create_rag_window", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto payload, args.get<optional<string>>("initialPayloadJson"));
    KYV_TRY(auto label, create_rag_window(*call.shell, *call.states, payload));
    return Json(label);
  });
  router.set_handler("create_channel_window", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto payload, args.get<optional<string>>("initialPayloadJson"));
    KYV_TRY(auto label, create_channel_window(*call.shell, *call.states, payload));
    return Json(label);
  });
  router.set_handler("get_doc_window_initial_payload", [](Call& call) -> Result<Json> {
    KYV_TRY(auto table, state_of<DocWindowPayloads>(call, "DocWindowPayloads"));
    auto payload = doc_window_payload(*table, call.window);
    return payload ? decode::to_json(*payload) : Json(nullptr);
  });
  router.set_handler("get_rag_window_initial_session", text_payload_getter<RagWindowSessionIds>("RagWindowSessionIds"));
  router.set_handler("get_channel_window_initial_payload",
                     text_payload_getter<ChannelWindowInitialPayloads>("ChannelWindowInitialPayloads"));
  router.set_handler("get_desk_aux_window_payload", text_payload_getter<DeskAuxWindowPayloads>("DeskAuxWindowPayloads"));
  router.set_handler("focus_doc_window_for_path", [](Call& call) -> Result<Json> {
    KYV_TRY(auto table, state_of<DocWindowPayloads>(call, "DocWindowPayloads"));
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    KYV_TRY(auto offset, args.get<optional<int64_t>>("scrollAnchorCharOffset"));
    return Json(focus_doc_window_for_path(*call.shell, *table, path, offset));
  });
  router.set_handler("open_desk_aux_window", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto kind, args.get<string>("kind"));
    KYV_TRY(auto payload, args.get<optional<string>>("payloadJson"));
    KYV_TRY(auto label, open_desk_aux_window(*call.shell, *call.states, kind, payload));
    return Json(label);
  });

  router.set_handler("set_active_editor_context", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto label, args.get<string>("windowLabel"));
    KYV_TRY(auto context, args.get<string>("contextJson"));
    KYV_TRY(auto state, state_of<ActiveEditorState>(call, "ActiveEditorState"));
    state->set(std::move(label), std::move(context));
    return Json(nullptr);
  });
  router.set_handler("get_active_editor_context", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of<ActiveEditorState>(call, "ActiveEditorState"));
    auto pair = state->get();
    if (!pair) return Json(nullptr);
    return Json::array({pair->first, pair->second});
  });
  router.set_handler("apply_edit_to_active_window", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto instruction, args.get<string>("instructionJson"));
    KYV_TRY(auto applied, apply_edit_to_active_window_impl(*call.shell, *call.states, instruction));
    return Json(applied);
  });
}

void handle_window_event(platform::Shell& shell, ManagedStates& states, const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  if (event.label == "main") {
    if (event.kind == Kind::Resized && (event.width < 80 || event.height < 80)) {
      (void)shell.center_window("main");
      (void)shell.show_window("main");
    } else if (event.kind == Kind::Focused) {
      auto main = shell.window("main");
      if (main && !main->shown) restore_webview_window(shell, "main");
    }
    return;
  }
  if (event.kind == Kind::CloseRequested) save_desk_aux_library_window_state(shell, event.label);
  if (event.kind == Kind::Destroyed) forget_closed_window(states, event.label);
}

}  // namespace kyv::shell_windows
