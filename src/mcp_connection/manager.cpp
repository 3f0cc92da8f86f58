#include "mcp_connection/manager.h"

#include <shared_mutex>

#include "mcp_connection/handles.h"

namespace kyv::mcp_connection {
namespace {

ClockSeam g_clock;

std::mutex g_monotonic_mu;
std::function<std::chrono::steady_clock::time_point()> g_monotonic;  // guarded by g_monotonic_mu

}  // namespace

std::string_view status_text(McpConnectionStatus status) {
  switch (status) {
    case McpConnectionStatus::Disconnected: return "Disconnected";
    case McpConnectionStatus::Starting: return "Starting";
    case McpConnectionStatus::Connected: return "Connected";
    case McpConnectionStatus::Error: return "Error";
    case McpConnectionStatus::Stopped: return "Stopped";
  }
  return "";
}

void set_clock(ClockFunction clock) { g_clock.set(std::move(clock)); }

void set_monotonic_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(g_monotonic_mu);
  g_monotonic = std::move(clock);
}

std::uint64_t now_millis() {
  auto since = g_clock.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::chrono::steady_clock::time_point monotonic_now() {
  std::function<std::chrono::steady_clock::time_point()> clock;
  {
    std::lock_guard lock(g_monotonic_mu);
    clock = g_monotonic;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

McpConnectionManager::McpConnectionManager() = default;
McpConnectionManager::~McpConnectionManager() = default;

void McpConnectionManager::set_app_handle(doc_store::AppHandle app) {
  std::unique_lock lock(app_handle_mu_);
  app_handle_ = app;
}

std::optional<doc_store::AppHandle> McpConnectionManager::app_handle() const {
  std::shared_lock lock(app_handle_mu_);
  return app_handle_;
}

std::optional<McpConnectionInfo> McpConnectionManager::get_connection(const std::string& server_id) const {
  std::shared_lock lock(connections_mu_);
  auto it = connections_.find(server_id);
  if (it == connections_.end()) return std::nullopt;
  return it->second;
}

std::vector<McpConnectionInfo> McpConnectionManager::get_all_connections() const {
  std::shared_lock lock(connections_mu_);
  std::vector<McpConnectionInfo> out;
  out.reserve(connections_.size());
  for (const auto& [id, info] : connections_) out.push_back(info);
  return out;
}

void McpConnectionManager::mark_error(const std::string& server_id, const std::string& message) {
  std::unique_lock lock(connections_mu_);
  auto it = connections_.find(server_id);
  if (it == connections_.end()) return;
  it->second.status = McpConnectionStatus::Error;
  it->second.error_message = message;
}

std::string McpConnectionManager::get_stderr_tail(const std::string& server_id) const {
  constexpr std::size_t kTailLines = 10;
  std::shared_lock map_lock(stderr_buffers_mu_);
  auto it = stderr_buffers_.find(server_id);
  if (it == stderr_buffers_.end()) return {};
  std::lock_guard buffer_lock(it->second->mu);
  std::string_view text = it->second->text;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::size_t first = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace kyv::mcp_connection
