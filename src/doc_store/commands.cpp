#include "doc_store/commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "doc_store/command_helpers.h"
#include "doc_store/documents.h"
#include "doc_store/hooks.h"
#include "doc_store/library_root.h"
#include "doc_store/listing.h"
#include "doc_store/settings.h"

namespace kyv::doc_store {

namespace {

using commands::Args;
using commands::Call;
using std::optional;
using std::string;

using command_helpers::handle_of;
using command_helpers::state_of;

// Turns an operation's outcome into the command's answer.
Result<Json> answer(const Result<void>& r) { return command_helpers::null_answer(r); }
template <class T>
Result<Json> answer(Result<T> r) {
  if (!r) return fail(r.error());
  return Json(std::move(*r));
}
Result<Json> answer(const Result<std::vector<DocItem>>& r) { return command_helpers::to_json_answer(r); }
Result<Json> answer(Result<optional<string>> r) {
  if (!r) return fail(r.error());
  if (!*r) return Json(nullptr);
  return Json(**r);
}
Result<Json> answer(Result<optional<uint64_t>> r) {
  if (!r) return fail(r.error());
  return metadata_json(*r);
}

void settings_commands(commands::Router& router) {
  // Settings reach the interface through these two, so secrets are masked
  // here and unmasked on the way back; the rest of the system reads and
  // writes the stored values directly.
  router.set_handler("config_get", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto key, args.get<string>("key"));
    KYV_TRY(auto value, get_ai_config(handle_of(call), key));
    if (auto display = hooks().display_setting_value) {
      KYV_TRY(value, display(key, value));
    }
    return answer(Result<optional<string>>(std::move(value)));
  });
  router.set_handler("config_set", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto key, args.get<string>("key"));
    KYV_TRY(auto value, args.get<string>("value"));
    AppHandle app = handle_of(call);
    if (auto prepare = hooks().prepare_setting_value) {
      KYV_TRY(value, prepare(app, key, value));
    }
    return answer(config_set(app, key, value));
  });
  router.set_handler("plugin_status", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto name, args.get<string>("name"));
    return plugin_status(handle_of(call), name);
  });
  router.set_handler("plugin_install", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto name, args.get<string>("name"));
    return plugin_install(handle_of(call), name);
  });
  router.set_handler("get_ai_learning_enabled", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto id, args.get<string>("sourceId"));
    return answer(get_ai_learning_enabled(handle_of(call), id));
  });
  router.set_handler("set_ai_learning_enabled", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto id, args.get<string>("sourceId"));
    KYV_TRY(auto enabled, args.get<bool>("enabled"));
    return answer(set_ai_learning_enabled(handle_of(call), id, enabled));
  });
  router.set_handler("get_entity_distill_on_save_enabled", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto id, args.get<string>("sourceId"));
    return answer(get_entity_distill_on_save_enabled(handle_of(call), id));
  });
  router.set_handler("set_entity_distill_on_save_enabled", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto id, args.get<string>("sourceId"));
    KYV_TRY(auto enabled, args.get<bool>("enabled"));
    return answer(set_entity_distill_on_save_enabled(handle_of(call), id, enabled));
  });
}

void library_root_commands(commands::Router& router) {
  router.set_handler("get_library_path", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    return answer(get_library_path(*state));
  });
  router.set_handler("set_library_path", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto path, args.get<optional<string>>("path"));
    return answer(set_library_path(handle_of(call), *state, path));
  });
  router.set_handler("get_system_library_root", [](Call& call) -> Result<Json> {
    return answer(get_system_library_root(handle_of(call)));
  });
}

void document_commands(commands::Router& router) {
  router.set_handler("document_list", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto dir, args.get<optional<string>>("dir"));
    return answer(document_list(*state, dir));
  });
  router.set_handler("document_list_at_base", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto base, args.get<string>("basePath"));
    KYV_TRY(auto dir, args.get<optional<string>>("dir"));
    return answer(document_list_at_base(base, dir));
  });
  router.set_handler("document_read", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    return answer(document_read(*state, path));
  }, commands::RunsOn::TaskPool);
  router.set_handler("document_read_absolute", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    return answer(document_read_absolute(path));
  }, commands::RunsOn::TaskPool);
  router.set_handler("document_write", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    KYV_TRY(auto content, args.get<string>("content"));
    return answer(document_write(handle_of(call), *state, path, content));
  });
  router.set_handler("document_write_at_base", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto base, args.get<string>("basePath"));
    KYV_TRY(auto path, args.get<string>("path"));
    KYV_TRY(auto content, args.get<string>("content"));
    return answer(document_write_at_base(handle_of(call), base, path, content));
  });
  router.set_handler("document_write_absolute", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    KYV_TRY(auto content, args.get<string>("content"));
    return answer(document_write_absolute(handle_of(call), path, content));
  });
  router.set_handler("document_create_dir", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    return answer(document_create_dir(*state, path));
  });
  router.set_handler("document_rename", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto old_path, args.get<string>("oldPath"));
    KYV_TRY(auto new_path, args.get<string>("newPath"));
    return answer(document_rename(*state, old_path, new_path));
  });
  router.set_handler("document_copy", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    KYV_TRY(auto new_path, args.get<string>("newPath"));
    return answer(document_copy(*state, path, new_path));
  });
  router.set_handler("document_delete", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    return answer(document_delete(handle_of(call), *state, path));
  });
  router.set_handler("document_move_between_library_roots", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto source_root, args.get<string>("sourceRoot"));
    KYV_TRY(auto source_relative, args.get<string>("sourceRelative"));
    KYV_TRY(auto dest_root, args.get<string>("destRoot"));
    KYV_TRY(auto dest_relative, args.get<string>("destRelative"));
    return answer(document_move_between_library_roots(source_root, source_relative, dest_root, dest_relative));
  });
  router.set_handler("document_file_metadata", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    return answer(document_file_metadata(*state, path));
  });
  router.set_handler("document_file_metadata_at_base", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto base, args.get<string>("basePath"));
    KYV_TRY(auto path, args.get<string>("path"));
    return answer(document_file_metadata_at_base(base, path));
  });
  router.set_handler("document_file_metadata_absolute", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    return answer(document_file_metadata_absolute(path));
  });
  router.set_handler("read_file_base64", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    return answer(read_file_base64(path));
  }, commands::RunsOn::TaskPool);
  router.set_handler("write_file_base64", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    KYV_TRY(auto content, args.get<string>("base64Content"));
    return answer(write_file_base64(path, content));
  });
  router.set_handler("resolve_file_open_path", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    KYV_TRY(auto session_id, args.get<optional<string>>("sessionId"));
    auto found = resolve_file_open_path(handle_of(call), path, session_id);
    if (!found) return Json(nullptr);
    return Json(*found);
  });
  router.set_handler("get_supported_file_extensions",
                     [](Call&) -> Result<Json> { return get_supported_file_extensions(); });
  router.set_handler("comments_read", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    return answer(comments_read(*state, path));
  });
  router.set_handler("comments_write", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    Args args(call);
    KYV_TRY(auto path, args.get<string>("path"));
    KYV_TRY(auto content, args.get<string>("content"));
    return answer(comments_write(*state, path, content));
  });
}

void listing_commands(commands::Router& router) {
  router.set_handler("list_files_for_index", [](Call& call) -> Result<Json> {
    KYV_TRY(auto state, state_of(call));
    return answer(list_files_for_index(*state));
  });
  router.set_handler("list_files_for_index_for_base", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto base, args.get<string>("basePath"));
    return answer(list_files_for_index_for_base(base));
  });
  router.set_handler("vault_list_dir", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto dir, args.get<optional<string>>("dir"));
    return answer(vault_list_dir(handle_of(call), dir));
  });
  router.set_handler("system_library_list_dir", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto dir, args.get<optional<string>>("dir"));
    return answer(system_library_list_dir(handle_of(call), dir));
  });
}

}  // namespace

void register_commands(commands::Router& router) {
  settings_commands(router);
  library_root_commands(router);
  document_commands(router);
  listing_commands(router);
}

}  // namespace kyv::doc_store
