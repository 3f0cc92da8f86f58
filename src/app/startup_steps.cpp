// Bodies of the start-up steps. A step whose subsystem is not built yet does
// nothing and says nothing (no step claims to have run); the others are a
// call into their owner each.
#include "app/startup_steps.h"

#include <fmt/format.h>

#include "agent/compress_context.h"
#include "agent/plan_commands.h"
#include "agent/runtime_events.h"
#include "agent/tool_routes.h"
#include "ai_client/editor_commands.h"
#include "ai_client/tool_round_settings.h"
#include "ai_config/commands.h"
#include "ai_config/routes.h"
#include "app/app.h"
#include "app/app_paths.h"
#include "app_config/access.h"
#include "app_config/assets.h"
#include "app_config/config.h"
#include "chat_store/chat_store.h"
#include "commands/router.h"
#include "core/log.h"
#include "core/runtime.h"
#include "doc_store/app_db.h"
#include "doc_store/commands.h"
#include "doc_store/library_commands.h"
#include "doc_store/startup.h"
#include "external_skills/external_skills.h"
#include "image_assets/commands.h"
#include "derived_md/derived_md.h"
#include "file_parser/file_parser.h"
#include "file_tools/file_tools.h"
#include "markdown_normalize/markdown_normalize.h"
#include "mcp_auth/mcp_auth.h"
#include "mcp_connection/manager.h"
#include "mcp_server_spec/mcp_server_spec.h"
#include "memory/commands.h"
#include "outbound_thread_policy/outbound_thread_policy.h"
#include "memory_entity/commands.h"
#include "platform/headless_shell.h"
#include "profile_memory/install.h"
#include "platform/shell.h"
#include "rag_turn/commands.h"
#include "role_config/commands.h"
#include "role_config/http_routes.h"
#include "role_config/hooks.h"
#include "role_config/install.h"
#include "rag_turn/install.h"
#include "shell_common/perf_trace.h"
#include "shell_os/capability_paths.h"
#include "shell_os/commands.h"
#include "shell_os/crash_capture.h"
#include "shell_os/desktop_autostart.h"
#include "shell_windows/active_editor.h"
#include "shell_windows/commands.h"
#include "shell_windows/deep_links.h"
#include "shell_windows/doc_window.h"
#include "shell_windows/single_instance.h"
#include "shell_windows/tray.h"
#include "skills/skills.h"
#include "tc/tc.h"
#include "vector_store/pending_media.h"
#include "tool_runtime/tool.h"
#include "tools_config/commands.h"
#include "tools_config/listing.h"
#include "app/kxserver_session.h"
#include "vector_store/citations.h"
#include "embedding_builtin/embedding_builtin.h"
#include "vector_store/commands.h"
#include "vector_store/file_indexer.h"
#include "vector_store/kxserver_vector.h"
#include "vector_store/retrieval_commands.h"
#include "vector_store/system_library_rag.h"

namespace kyv::app::steps {

namespace fs = std::filesystem;

namespace {

doc_store::AppHandle handle_of(App& app) { return doc_store::AppHandle{&app.shell, &app.states}; }

}  // namespace

void install_crash_capture() {
  // Reports tell about the user's work, and their folder usually sits in the
  // data directory: both are owner-only when we are the ones creating them.
  if (auto r = ensure_private_dir(crash_capture::resolve_crash_dir()); !r) log::line("crash_capture", r.error());
  crash_capture::install();
}
void create_channel_states(App&) {}
void register_shell_plugins(App&) {}

void register_subsystem_states(App& app) {
  manage_state(app, std::make_shared<shell_windows::ActiveEditorState>());
  manage_state(app, std::make_shared<shell_windows::DocWindowPayloads>());
  manage_state(app, std::make_shared<shell_windows::RagWindowSessionIds>());
  manage_state(app, std::make_shared<shell_windows::ChannelWindowInitialPayloads>());
  manage_state(app, std::make_shared<shell_windows::DeskAuxWindowPayloads>());
  manage_state(app, std::make_shared<shell_windows::DeskAuxWindowBuilds>());
  manage_state(app, std::make_shared<doc_store::AppState>());
  manage_state(app, std::make_shared<desktop_autostart::LaunchAtLoginTrayState>());
  // One tool-server connection manager for the life of the process.
  manage_state(app, std::make_shared<mcp_connection::McpManager>());
  // The chat client reaches the model configuration through the states it
  // registers here.
  if (auto r = ai_config::install_model_routes(app.states); !r) {
    log::line("ai_config", fmt::format("model routes not installed: {}", r.error()));
  }
}

void install_subsystem_hooks(App&) {
  // Re-indexing after library writes must be in place before the library
  // store initialises and starts its watchers.
  vector_store::install_doc_store_hooks();
  vector_store::install_index_writer();
  embedding_builtin::install_builtin_embedding_model();
  vector_store::install_citation_hooks();
  kxserver_vector::set_session_provider([]() -> std::optional<kxserver_vector::SessionCredentials> {
    auto session = kxserver_session::get_snapshot();
    if (!session) return std::nullopt;
    return kxserver_vector::SessionCredentials{session->businessBaseUrl, session->accessToken};
  });
  ai_client::install_text_tool_call_parser();
  tool_runtime::install_executor_tool_registry();
  file_tools::install();
  outbound_thread_policy::install_chat_store_hooks();
  agent::install_runnable_tool_check();
  image_assets::install_doc_store_hooks();
  role_config::install_hooks();
  file_parser::install_doc_store_hooks();
  markdown_normalize::install_doc_store_hooks();
  derived_md::install_doc_store_hooks();
  vector_store::install_turn_hooks();
  skills::install_hooks();
  profile_memory::install_hooks();
  role_config::update_hooks([](role_config::Hooks& h) {
    h.create_skill_for_role = skills::create_skill_for_role;
    h.remove_custom_skill_for_role = skills::remove_custom_skill_for_role;
    h.get_published_skill_text = skills::get_published_skill_text;
    h.get_external_skill_content = external_skills::get_external_skill_content;
  });
  agent::runtime_events::install_latency_marker_hook();
  agent::runtime_events::update_side_state_slots([](agent::runtime_events::SideStateSlots& slots) {
    slots.clear_pending_media = &vector_store::rag_pending_media_store_display::clear_pending;
  });
}

void register_platform_plugins(App&) {}
void set_window_event_callback(App& app) {
  app.shell.set_window_event_callback(
      [&app](const platform::WindowEvent& event) { shell_windows::handle_window_event(app.shell, app.states, event); });
}

bool register_single_instance(App& app) {
  auto data_dir = resolve_app_data_dir(app.shell);
  auto socket = shell_windows::single_instance_socket_path(app_config::identifier(), data_dir ? *data_dir : fs::path());
  if (!socket) {
    log::line("single_instance", fmt::format("not available: {}", socket.error()));
    return true;
  }
  std::error_code ec;
  const auto cwd = fs::current_path(ec);
  auto claim = shell_windows::claim_single_instance(
      *socket, app.args, ec ? std::string() : cwd.string(), [&app](std::vector<std::string> args, std::string) {
        shell_windows::handle_second_instance(app.shell, app.states, args);
      });
  if (!claim) {
    log::line("single_instance", fmt::format("not available: {}", claim.error()));
    return true;
  }
  if (claim->handed_over) return false;
  app.single_instance = std::shared_ptr<shell_windows::SingleInstance>(std::move(claim->primary));
  return true;
}

void register_subsystem_commands(commands::Router& router) {
  shell_windows::register_commands(router);
  shell_os::register_commands(router);
  doc_store::register_commands(router);
  doc_store::register_library_commands(router);
  vector_store::register_commands(router);
  embedding_builtin::register_commands(router);
  vector_store::register_retrieval_commands(router);
  chat_store::register_commands(router);
  memory::register_commands(router);
  memory::entity::register_commands(router);
  tools_config::register_commands(router);
  ai_config::register_commands(router);
  ai_client::register_commands(router);
  agent::register_compress_context_command(router);
  image_assets::register_commands(router);
  vector_store::register_turn_commands(router);
  agent::register_plan_commands(router);
  role_config::register_commands(router);
  markdown_normalize::register_commands(router);
  skills::register_commands(router);
  external_skills::register_commands(router);
  tc::register_commands(router);
  mcp_servers::register_commands(router);
  mcp_auth::register_commands(router);
  profile_memory::register_commands(router);
}

void register_subsystem_http_routes(App& app) {
  tools_config::register_routes(app.http);
  role_config::register_routes(app.http, handle_of(app));
  external_skills::register_routes(app.http, handle_of(app));
  // The front end's pages come from the asset table compiled into the
  // program, with the content-security policy of the configuration.
  app.http.set_asset_handler([](const http_api::HttpRequest& request) -> std::optional<http_api::HttpResponse> {
    auto asset = app_config::serve_asset(request.target, request.own_origin());
    http_api::HttpResponse response;
    response.status = static_cast<unsigned>(asset.status);
    response.headers = std::move(asset.headers);
    response.body = std::move(asset.body);
    return response;
  });
}

Authorizer command_access_check(App& app) {
  return [&app](const std::string& window, const std::optional<std::string>& origin,
                const std::string& command) -> Result<void> {
    std::optional<std::string_view> header;
    if (origin) header = *origin;
    return app_config::authorize_invoke(window, app_config::classify_page_origin(header, app.http.port()),
                                        command);
  };
}

void build_generated_context(App&) {}

// Links given at launch (how a desktop's scheme handler delivers them) are
// handled like those that arrive later.
void listen_deep_links(App& app) {
  for (const auto& arg : app.args) {
    if (arg.starts_with(shell_windows::kSchemePrefix)) shell_windows::handle_deep_link_payload(app.shell, app.states, arg);
  }
}

Result<void> setup_system_tray(App& app) { return shell_windows::setup_system_tray(app.shell, app.states); }
void init_engine_health_persistence(const std::filesystem::path&) {}
void spawn_mcp_auto_start(App&) {}
void recover_due_topic_reflect_sessions(App&) {}

Result<void> init_app_data(App& app) { return doc_store::init_app_data(handle_of(app)); }
void channel_db_write_ensure_started(App&) {}
void device_sync_resume_on_startup(App&) {}
void reconcile_stale_running_sleep_jobs(App&) {}
void sync_derived_md_strategies(App&) {}
// Not awaited: the start-up task goes on while the plug-in folders and
// records are brought in line.
void spawn_plugins_runtime_sync(App& app) {
  rt::spawn([&app] {
    perf_trace::measure("startup.plugins_runtime_sync", [&app] {
      // A tree that cannot be made is reported by the plug-in steps that need it.
      (void)capabilities::paths::ensure_capability_dirs(app.shell);
    });
  });
}
void spawn_background_services(App&) {}

void remote_bridge_disconnect(App&) {}

}  // namespace kyv::app::steps
