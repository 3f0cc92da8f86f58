// Server stop, and the shut-down kill of every server process.
#include <chrono>
#include <shared_mutex>
#include <thread>

#include "mcp_connection/handles.h"
#include "mcp_connection/manager.h"

namespace kyv::mcp_connection {

void McpConnectionManager::stop_server(const std::string& server_id) {
  std::unique_lock connections_lock(connections_mu_);
  std::lock_guard processes_lock(processes_mu_);
  std::lock_guard transports_lock(transports_mu_);
  std::unique_lock tool_cache_lock(tool_cache_mu_);
  std::unique_lock stderr_lock(stderr_buffers_mu_);

  transports_.erase(server_id);
  tool_cache_.erase(server_id);
  stderr_buffers_.erase(server_id);
  if (auto it = processes_.find(server_id); it != processes_.end()) {
    std::unique_ptr<ServerProcess> process = std::move(it->second);
    processes_.erase(it);
    // The whole group, so what an `npx` wrapper started goes too.
    if (process) process->kill();
  }
  if (auto it = connections_.find(server_id); it != connections_.end()) {
    it->second.status = McpConnectionStatus::Stopped;
    it->second.pid.reset();
  }
}

void McpConnectionManager::kill_all_processes() {
  constexpr auto kBound = std::chrono::seconds(2);
  std::lock_guard processes_lock(processes_mu_);
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (auto& [id, process] : processes_)
    if (process) process->child.signal_kill_group();
  for (auto& [id, process] : processes_) {
    if (!process) continue;
    while (!process->child.try_wait() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (process->stderr_reader.joinable()) process->stderr_reader.request_stop();
  }
  for (auto& [id, process] : processes_)
    if (process && process->stderr_reader.joinable()) process->stderr_reader.join();
  processes_.clear();
}

}  // namespace kyv::mcp_connection
