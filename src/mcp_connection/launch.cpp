// Server launch: the record's life across one start, the remote handle, and
// the child process of a standard-stream server with its standard-error
// reader.
#include <fcntl.h>
#include <fmt/format.h>

#include <shared_mutex>

#include "core/utf8.h"
#include "mcp_connection/handles.h"
#include "mcp_connection/hooks.h"
#include "mcp_connection/manager.h"
#include "nodejs_remote_install/nodejs_remote_install.h"

namespace kyv::mcp_connection {
namespace {

constexpr std::string_view kSandboxCommand = "kyv-sandbox";
constexpr std::uint64_t kRemoteTimeoutSecs = 30;
constexpr std::uint64_t kHubRemoteTimeoutSecs = 90;

bool node_like(std::string_view command) { return command == "npx" || command == "npm" || command == "node"; }

}  // namespace

Result<McpConnectionInfo> McpConnectionManager::start_server(const mcp_servers::McpServerEntry& entry) {
  const std::string& id = entry.id;
  const mcp_servers::McpServerSpec& spec = entry.spec;
  std::unique_lock connections_lock(connections_mu_);
  std::lock_guard processes_lock(processes_mu_);
  std::lock_guard transports_lock(transports_mu_);

  if (auto it = connections_.find(id); it != connections_.end()) {
    auto status = it->second.status;
    if (status == McpConnectionStatus::Starting || status == McpConnectionStatus::Connected) return it->second;
  }
  McpConnectionInfo record;
  record.server_id = id;
  record.status = McpConnectionStatus::Starting;
  record.started_at = now_millis();
  connections_[id] = record;

  Result<std::optional<std::uint32_t>> launched = fail(fmt::format("不支持的传输类型: {}", spec.type));
  if (spec.type == "stdio") {
    auto pid = launch_stdio(id, spec);
    launched = pid ? Result<std::optional<std::uint32_t>>(*pid) : fail(pid.error());
  } else if (spec.type == "sse" || spec.type == "http" || spec.type == "streamable-http") {
    auto remote = launch_remote(id, spec);
    launched = remote ? Result<std::optional<std::uint32_t>>(std::nullopt) : fail(remote.error());
  }

  McpConnectionInfo& stored = connections_[id];
  if (!launched) {
    stored.status = McpConnectionStatus::Error;
    stored.error_message = launched.error();
    return fail(launched.error());
  }
  stored.status = McpConnectionStatus::Connected;
  stored.pid = *launched;
  stored.transport_type = *launched ? std::string("stdio") : spec.type;
  return stored;
}

Result<void> McpConnectionManager::launch_remote(const std::string& server_id, const mcp_servers::McpServerSpec& spec) {
  if (!spec.url) return fail("远程 MCP 服务器必须提供 url");
  auto handle = std::make_shared<McpRemoteHandle>();
  handle->url = *spec.url;
  handle->transport_type = spec.type;
  handle->server_id = server_id;
  handle->headers = spec.headers.value_or(std::map<std::string, std::string>{});
  handle->timeout_secs = is_hub_mcp_url(*spec.url) ? kHubRemoteTimeoutSecs : kRemoteTimeoutSecs;
  if (spec.auth) {
    const std::string& method = spec.auth->auth_type;
    if (method == "bearer" || method == "oauth2") {
      handle->auth_type = method;
    } else if (method == "custom_header") {
      handle->auth_type = method;
      const auto& name = spec.auth->header_name;
      handle->auth_header_name = name && !utf8::trim(*name).empty() ? *name : std::string("X-Mcp-Token");
    }
  }
  transports_[server_id] = McpTransport(std::move(handle));
  return ok();
}

std::optional<std::pair<std::string, std::vector<std::string>>> McpConnectionManager::resolve_node_launch(
    const std::string& command, const std::vector<std::string>& args) const {
  if (!node_like(command)) return std::nullopt;
  auto app = app_handle();
  if (!app || !app->shell) return std::nullopt;
  auto path = nodejs_remote_install::resolve_node_command_path(*app->shell, command);
  if (!path) return std::nullopt;
  return std::pair(path->string(), args);
}

Result<process::SpawnOptions> McpConnectionManager::sandbox_command(const mcp_servers::McpServerSpec& spec) const {
  auto app = app_handle();
  if (!app) return fail("MCP 沙箱未初始化 AppHandle");
  if (!is_sandbox_ready(*app))
    return fail("能力沙箱未就绪：请先启动 Docker Desktop，并在能力市场完成「Docker 运行环境」与「能力沙箱」安装。");
  auto target = docker_engine_target(*app);
  if (!target) return fail(fmt::format("Docker 未配置: {}", target.error()));
  // The server record's pairs go to the container, never to the client process.
  std::vector<std::string> client_args = {"exec", "-i"};
  for (const auto& [name, value] : spec.env.value_or(std::map<std::string, std::string>{})) {
    client_args.push_back("-e");
    client_args.push_back(fmt::format("{}={}", name, value));
  }
  client_args.emplace_back(kSandboxCommand);
  for (const auto& arg : spec.args.value_or(std::vector<std::string>{})) client_args.push_back(arg);
  return build_docker_async_command(*target, client_args);
}

Result<std::uint32_t> McpConnectionManager::launch_stdio(const std::string& server_id,
                                                         const mcp_servers::McpServerSpec& spec) {
  if (!spec.command) return fail("stdio 类型必须提供 command");
  const std::string& command = *spec.command;
  const std::vector<std::string> args = spec.args.value_or(std::vector<std::string>{});

  process::SpawnOptions options;
  if (command == kSandboxCommand) {
    KYV_TRY(options, sandbox_command(spec));
  } else {
    auto managed = resolve_node_launch(command, args);
    options.argv = {managed ? managed->first : command};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    for (const auto& [name, value] : spec.env.value_or(std::map<std::string, std::string>{}))
      options.set_env(name, value);
    if (node_like(command)) {
      if (auto app = app_handle(); app && app->shell) nodejs_remote_install::inject_nodejs_env(options, *app->shell);
    }
  }
  if (spec.cwd) options.cwd = *spec.cwd;
  options.in = options.out = options.err = process::Stream::Pipe;

  auto spawned = process::spawn(options);
  if (!spawned) return fail(fmt::format("启动 MCP 服务器失败: {}", spawned.error()));
  auto started = std::make_unique<ServerProcess>(ServerProcess{std::move(*spawned), {}});
  // A missing pipe kills what was started: nobody could speak to it.
  auto missing_pipe = [&](const char* text) -> Result<std::uint32_t> {
    started->kill();
    return fail(text);
  };
  if (!started->child.stdin_pipe().valid()) return missing_pipe("无法获取子进程 stdin");
  if (!started->child.stdout_pipe().valid()) return missing_pipe("无法获取子进程 stdout");
  if (!started->child.stderr_pipe().valid()) return missing_pipe("无法获取子进程 stderr");
  const auto pid = static_cast<std::uint32_t>(started->child.pid());

  auto buffer = std::make_shared<StderrBuffer>();
  {
    std::unique_lock lock(stderr_buffers_mu_);
    stderr_buffers_[server_id] = buffer;
  }
  started->stderr_reader =
      std::jthread(read_server_stderr, std::move(started->child.stderr_pipe()), server_id, std::move(buffer));

  auto handle = std::make_shared<McpStdioHandle>();
  handle->stdin_fd = std::move(started->child.stdin_pipe());
  // A server that stops reading must not block a write for ever.
  ::fcntl(handle->stdin_fd.get(), F_SETFL, ::fcntl(handle->stdin_fd.get(), F_GETFL) | O_NONBLOCK);
  handle->stdout_fd = std::move(started->child.stdout_pipe());

  // A process left behind by an earlier start (its record in Error) would
  // otherwise keep running unseen.
  if (auto old = processes_.find(server_id); old != processes_.end() && old->second) old->second->kill();
  processes_[server_id] = std::move(started);
  transports_[server_id] = McpTransport(std::move(handle));
  return pid;
}

}  // namespace kyv::mcp_connection
