#include "mcp_connection/hooks.h"

namespace kyv::mcp_connection {

bool is_hub_mcp_url(const std::string& url) {
  auto slots = hooks().get();
  return slots.is_hub_mcp_url ? slots.is_hub_mcp_url(url) : false;
}

bool is_sandbox_ready(const doc_store::AppHandle& app) {
  auto slots = hooks().get();
  return slots.is_sandbox_ready ? slots.is_sandbox_ready(app) : false;
}

Result<std::string> docker_engine_target(const doc_store::AppHandle& app) {
  auto slots = hooks().get();
  if (!slots.docker_engine_target) return fail(std::string(kDockerNotConfigured));
  return slots.docker_engine_target(app);
}

process::SpawnOptions build_docker_async_command(const std::string& target, const std::vector<std::string>& args) {
  auto slots = hooks().get();
  if (slots.build_docker_async_command) return slots.build_docker_async_command(target, args);
  process::SpawnOptions options;
  if (target == "wsl") options.argv = {"wsl", "docker"};
  else options.argv = {"docker"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return options;
}

}  // namespace kyv::mcp_connection
