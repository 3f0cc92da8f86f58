// Bodies of the steps whose subsystems are not built yet. Keep each a single
// call into its owner once that exists.
#include "app/startup_steps.h"

namespace kyv::app::steps {

void install_crash_capture() {}
void create_channel_states(App&) {}
void register_shell_plugins(App&) {}
void register_subsystem_states(App&) {}
void register_platform_plugins(App&) {}
void set_window_event_callback(App&) {}
void register_single_instance(App&) {}
void register_subsystem_commands(commands::Router&) {}
void register_subsystem_http_routes(App&) {}
void build_generated_context(App&) {}

void listen_deep_links(App&) {}
Result<void> setup_system_tray(App&) { return ok(); }
void init_engine_health_persistence(const std::filesystem::path&) {}
void spawn_mcp_auto_start(App&) {}
void recover_due_topic_reflect_sessions(App&) {}

Result<void> init_app_data(App&) { return ok(); }
void channel_db_write_ensure_started(App&) {}
void device_sync_resume_on_startup(App&) {}
void reconcile_stale_running_sleep_jobs(App&) {}
void sync_derived_md_strategies(App&) {}
void spawn_plugins_runtime_sync(App&) {}
void spawn_background_services(App&) {}

void remote_bridge_disconnect(App&) {}

}  // namespace kyv::app::steps
