// Start-up and shut-down steps that belong to other subsystems.
//
// Each is one clearly named call in its place of the start-up order. A step
// whose subsystem is not built yet does nothing and says nothing (no step
// claims to have run).
#pragma once

#include <filesystem>

#include "app/ipc_transport.h"
#include "core/managed_state.h"
#include "core/result.h"

namespace kyv::commands {
class Router;
}

namespace kyv::app {

struct App;

namespace steps {

// run(), before the shell exists.
void install_crash_capture();
void create_channel_states(App& app);  // Feishu, WeChat, channel provider runtime
void register_shell_plugins(App& app);  // launch at login, clipboard, logging, process, updater
// Managed states 4..19: active editor, browser
// sessions, window payload tables, scraper stores, doc_store::AppState,
// launch-at-login tray state, the channel states, the MCP manager.
void register_subsystem_states(App& app);
// Hooks other modules plug into each other (re-indexing after library
// writes, the text tool-call parser); installed before any of them runs.
void install_subsystem_hooks(App& app);
void register_platform_plugins(App& app);  // dialog, file system, shell, deep link, notification
void set_window_event_callback(App& app);
// False when another instance of this user runs and took our arguments:
// this launch then ends at once.
bool register_single_instance(App& app);
// Handlers of the commands owned by other modules.
void register_subsystem_commands(commands::Router& router);
// Routes of the local HTTP API owned by other modules (host, tools, media),
// and the front end's pages (the embedded asset table).
void register_subsystem_http_routes(App& app);
// The generated application context: window declarations, capabilities and
// the embedded front-end assets.
void build_generated_context(App& app);
// Which window, showing which page, may invoke which command.
Authorizer command_access_check(App& app);

// Setup hook.
void listen_deep_links(App& app);
Result<void> setup_system_tray(App& app);
void init_engine_health_persistence(const std::filesystem::path& app_data_dir);
void spawn_mcp_auto_start(App& app);
void recover_due_topic_reflect_sessions(App& app);

// Start-up task.
Result<void> init_app_data(App& app);
void channel_db_write_ensure_started(App& app);
void device_sync_resume_on_startup(App& app);
void reconcile_stale_running_sleep_jobs(App& app);
void sync_derived_md_strategies(App& app);  // PDF strategy, then OCR
void spawn_plugins_runtime_sync(App& app);
void spawn_background_services(App& app);

// Exit event.
void remote_bridge_disconnect(App& app);

}  // namespace steps
}  // namespace kyv::app
