// What the tool-server client needs of subsystems built above it: the hub's
// URL rule and the capability sandbox's container client. Start-up fills the
// slots; an empty slot gives the interim answer below.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/process.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::mcp_connection {

struct McpConnectionHooks {
  // A hub tool-server URL (its requests get 90 s instead of 30). Empty: false.
  std::function<bool(const std::string& url)> is_hub_mcp_url;
  // The capability sandbox container runs. Empty: false.
  std::function<bool(const doc_store::AppHandle& app)> is_sandbox_ready;
  // The confirmed Docker engine target. Empty: fails with kDockerNotConfigured.
  std::function<Result<std::string>(const doc_store::AppHandle& app)> docker_engine_target;
  // The container client's command for the target. Empty: "wsl" "docker"
  // args for "wsl", else "docker" args.
  std::function<process::SpawnOptions(const std::string& target, const std::vector<std::string>& args)>
      build_docker_async_command;
};

inline constexpr std::string_view kDockerNotConfigured =
    "Docker 未配置，请先在能力市场中完成 Docker 运行环境配置。";

inline HookSlots<McpConnectionHooks>& hooks() { return hook_slots<McpConnectionHooks>(); }

// The slots' answers, or the interim ones.
bool is_hub_mcp_url(const std::string& url);
bool is_sandbox_ready(const doc_store::AppHandle& app);
Result<std::string> docker_engine_target(const doc_store::AppHandle& app);
process::SpawnOptions build_docker_async_command(const std::string& target, const std::vector<std::string>& args);

}  // namespace kyv::mcp_connection
