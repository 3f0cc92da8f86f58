// Start-up and shut-down, in the order the application depends on:
//
//   run: crash capture, channel states, shell plug-ins, managed states,
//        hooks between subsystems, platform plug-ins, window events, single instance, setup hook,
//        command router, declared windows; then the setup hook; then wait
//        for the exit request.
//   setup hook: deep links, tray, app data directory, local HTTP API (and the
//        IPC transport on it), MCP auto-start, topic reflections, start-up task.
//   start-up task: command-line documents, app data initialisation (timed),
//        database-write runtime, device sync, memory jobs, strategy sync,
//        plug-in sync and background services.
//   exit: relay bridge told, pending answers written, session file and
//         single-instance socket removed.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "app/app.h"
#include "app/app_paths.h"
#include "app/ipc_transport.h"
#include "app/kxserver_session.h"
#include "app/startup_steps.h"
#include "app_config/config.h"
#include "commands/router.h"
#include "core/runtime.h"
#include "http_api/http_api.h"
#include "platform/headless_shell.h"
#include "prompt/agent_time.h"
#include "shell_common/cancel_token_store.h"
#include "shell_common/commands.h"
#include "shell_common/perf_trace.h"
#include "shell_windows/deep_links.h"
#include "shell_windows/pending.h"

namespace kyv::app {

namespace fs = std::filesystem;

App::App(platform::HeadlessShell& s, std::vector<std::string> a) : shell(s), args(std::move(a)) {}

App::~App() {
  // Connections may still reach the router and the transport: stop them first.
  http.stop(std::chrono::milliseconds(0));
}

void detail::already_managed(const char* mangled_type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled_type, nullptr, nullptr, &status);
  log::raw(fmt::format("state for type '{}' is already being managed",
                       status == 0 && readable ? readable : mangled_type));
  std::free(readable);
  std::abort();
}

std::vector<std::string> command_line_document_paths(const std::vector<std::string>& args) {
  std::vector<std::string> paths;
  for (const auto& arg : args) {
    if (auto path = shell_windows::command_line_document_path(arg)) paths.push_back(std::move(*path));
  }
  return paths;
}

void register_shell_commands(commands::Router& router) {
  router.set_handler("exit_app", [](commands::Call& call) -> Result<Json> {
    // The answer goes out before the process ends: exit waits for answers
    // already promised.
    call.shell->request_exit(0);
    return Json(nullptr);
  });
  router.set_handler("host_http_bootstrap",
                     [](commands::Call&) -> Result<Json> { return http_api::host_http_bootstrap(); });
  kxserver_session::register_commands(router);
  shell_common::register_commands(router);
}

void register_states(App& app) {
  manage_state(app, std::make_shared<shell_windows::PendingOpenFileState>());
  manage_state(app, std::make_shared<shell_windows::PendingKxserverInviteState>());
  manage_state(app, std::make_shared<CancelTokenStore>());
  steps::register_subsystem_states(app);
}

void build_router(App& app) {
  app.router = std::make_unique<commands::Router>(&app.shell, &app.states);
  register_shell_commands(*app.router);
  steps::register_subsystem_commands(*app.router);
}

namespace {

std::atomic<platform::HeadlessShell*> g_running_shell{nullptr};
std::atomic<bool> g_exit_requested_early{false};

}  // namespace

void request_exit_from_signal() {
  g_exit_requested_early = true;
  if (auto* shell = g_running_shell.load()) shell->request_exit(0);
}

namespace {

// Queued without an event: the front end asks for them once it is ready.
void queue_command_line_documents(App& app) {
  auto paths = command_line_document_paths(app.args);
  if (paths.empty()) return;
  auto state = app.states.get<shell_windows::PendingOpenFileState>();
  if (!state) return;
  std::lock_guard lock(state->mu);
  state->paths.insert(state->paths.end(), paths.begin(), paths.end());
}

void startup_task(App& app) {
  queue_command_line_documents(app);

  const auto started = std::chrono::steady_clock::now();
  if (auto r = steps::init_app_data(app); !r) log::raw(fmt::format("init_app_data error: {}", r.error()));
  // Success or not, the commands held since the server came up may now run.
  if (app.ipc) app.ipc->mark_ready();
  steps::channel_db_write_ensure_started(app);
  if (perf_trace::enabled()) {
    perf_trace::write_line("startup.init_app_data",
                           perf_trace::whole_millis(std::chrono::steady_clock::now() - started));
  }
  steps::device_sync_resume_on_startup(app);
  steps::reconcile_stale_running_sleep_jobs(app);
  steps::sync_derived_md_strategies(app);
  steps::spawn_plugins_runtime_sync(app);
  steps::spawn_background_services(app);
}

// The front end's address: on a terminal the user opens it; otherwise only
// where to find it is printed, so the token does not end up in a log file.
void announce_ipc_session(const fs::path& file, uint16_t port, const std::string& token) {
  std::string text = ::isatty(STDOUT_FILENO)
                         ? fmt::format("[shell] open http://127.0.0.1:{}/#token={}\n", port, token)
                         : fmt::format("{}\n", file.string());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// How long a command waits for the database before it goes ahead anyway.
constexpr std::chrono::seconds kReadinessWait{30};

void start_local_api(App& app, const Result<fs::path>& data_dir) {
  auto ipc_token = http_api::random_hex_token();
  if (ipc_token) {
    app.ipc = std::make_unique<IpcTransport>(*app.router, app.shell, *ipc_token);
    app.ipc->hold_until_ready(kReadinessWait);
    app.ipc->set_authorizer(steps::command_access_check(app));
    app.ipc->install(app.http);
  } else {
    log::line("shell", fmt::format("no IPC token: {}", ipc_token.error()));
  }
  http_api::register_core_routes(app.http);
  steps::register_subsystem_http_routes(app);

  auto port = http_api::spawn_http_api_server(app.http);
  if (!port || !app.ipc) return;
  if (!data_dir) {
    log::line("shell", fmt::format("IPC session file not written: {}", data_dir.error()));
    return;
  }
  // The data directory is private to its owner when we are the ones making it.
  Result<fs::path> written = [&]() -> Result<fs::path> {
    KYV_TRY_VOID(ensure_private_dir(*data_dir));
    return write_ipc_session_file(*data_dir, *port, app.ipc->token());
  }();
  if (!written) {
    log::line("shell", fmt::format("IPC session file not written: {}", written.error()));
    return;
  }
  app.ipc_session_file = *written;
  announce_ipc_session(*written, *port, app.ipc->token());
}

void setup_hook(App& app) {
  steps::listen_deep_links(app);
  if (auto tray = steps::setup_system_tray(app); !tray) {
    log::line("desktop_shell", tray.error());
  }
  auto data_dir = resolve_app_data_dir(app.shell);
  if (data_dir) {
    steps::init_engine_health_persistence(*data_dir);
  } else {
    log::line("web_search_builtin", fmt::format("健康缓存目录不可用: {}", data_dir.error()));
  }
  start_local_api(app, data_dir);
  steps::spawn_mcp_auto_start(app);
  steps::recover_due_topic_reflect_sessions(app);
  rt::spawn([&app] { startup_task(app); });
}

// The windows declared by the application configuration.
void create_declared_windows(App& app) {
  for (const auto& declared : app_config::app_config().windows) {
    if (!declared.create_at_startup) continue;
    platform::WindowSpec spec;
    spec.label = declared.label;
    spec.page = declared.page;
    spec.title = declared.title;
    spec.width = declared.inner_size.width;
    spec.height = declared.inner_size.height;
    if (declared.min_inner_size) {
      spec.min_width = declared.min_inner_size->width;
      spec.min_height = declared.min_inner_size->height;
    }
    spec.visible = declared.visible;
    spec.focus = declared.focus;
    if (auto r = app.shell.create_window(spec); !r) log::line("shell", r.error());
  }
}

}  // namespace

int run(std::vector<std::string> args) {
  steps::install_crash_capture();
  // The C library reads the time zone here, before any thread, and again only when TZ changes.
  agent::time::load_time_zone();

  // Shell and application live until the process ends: spawned work may
  // still reach them while the process exits, so they are never destroyed.
  auto& shell = *new platform::HeadlessShell();
  auto app = std::make_unique<App>(shell, std::move(args));
  g_running_shell = &shell;
  if (g_exit_requested_early) shell.request_exit(0);
  steps::create_channel_states(*app);
  steps::register_shell_plugins(*app);

  register_states(*app);
  steps::install_subsystem_hooks(*app);

  steps::register_platform_plugins(*app);
  steps::set_window_event_callback(*app);
  if (!steps::register_single_instance(*app)) {
    // The running instance took our arguments; nothing of ours has started.
    (void)app.release();
    return 0;
  }

  build_router(*app);

  steps::build_generated_context(*app);
  create_declared_windows(*app);
  setup_hook(*app);

  const int code = shell.wait_for_exit();

  steps::remote_bridge_disconnect(*app);
  // Answers already promised (exit_app's own) are written before we go.
  app->http.stop(std::chrono::milliseconds(3000));
  if (app->ipc_session_file) {
    std::error_code ec;
    fs::remove(*app->ipc_session_file, ec);
  }
  // A launch from now on starts afresh instead of handing over to us.
  app->single_instance.reset();
  // Spawned work is not waited for: the caller ends the process with `code`.
  (void)app.release();
  return code;
}

}  // namespace kyv::app
