// The connection manager's own operations, on records and buffers planted
// directly in its maps.
#include "mcp_connection/manager.h"

#include <gtest/gtest.h>

#include <shared_mutex>

#include "mcp_connection/manager_access.h"

namespace kyv::mcp_connection {
namespace {

void plant(McpConnectionManager& m, McpConnectionInfo info) {
  std::unique_lock lock(ManagerAccess::connections_mu(m));
  ManagerAccess::connections(m)[info.server_id] = std::move(info);
}

void plant_buffer(McpConnectionManager& m, const std::string& id, std::string text) {
  auto buffer = std::make_shared<StderrBuffer>();
  buffer->text = std::move(text);
  std::unique_lock lock(ManagerAccess::stderr_buffers_mu(m));
  ManagerAccess::stderr_buffers(m)[id] = buffer;
}

McpConnectionInfo record(std::string id, McpConnectionStatus status) {
  McpConnectionInfo info;
  info.server_id = std::move(id);
  info.status = status;
  info.started_at = 1000;
  return info;
}

TEST(McpConnectionManager, RecordsAreCopiesWithSevenKeys) {
  McpConnectionManager m;
  EXPECT_EQ(m.get_connection("nobody"), std::nullopt);
  EXPECT_TRUE(m.get_all_connections().empty());

  McpConnectionInfo remote = record("r", McpConnectionStatus::Connected);
  remote.transport_type = "sse";
  plant(m, remote);
  auto got = m.get_connection("r");
  ASSERT_TRUE(got);
  EXPECT_EQ(dump_compact(decode::to_json(*got)),
            R"({"serverId":"r","status":"connected","pid":null,"errorMessage":null,"startedAt":1000,)"
            R"("lastActiveAt":null,"transportType":"sse"})");
  EXPECT_EQ(m.get_connection("R"), std::nullopt);
  plant(m, record("s", McpConnectionStatus::Stopped));
  EXPECT_EQ(m.get_all_connections().size(), 2u);

  EXPECT_EQ(status_text(McpConnectionStatus::Disconnected), "Disconnected");
  EXPECT_EQ(status_text(McpConnectionStatus::Starting), "Starting");
  EXPECT_EQ(status_text(McpConnectionStatus::Connected), "Connected");
  EXPECT_EQ(status_text(McpConnectionStatus::Error), "Error");
  EXPECT_EQ(status_text(McpConnectionStatus::Stopped), "Stopped");
}

TEST(McpConnectionManager, MarkError) {
  McpConnectionManager m;
  m.mark_error("ghost", "boom");
  EXPECT_EQ(m.get_connection("ghost"), std::nullopt);
  EXPECT_TRUE(m.get_all_connections().empty());

  McpConnectionInfo stopped = record("s", McpConnectionStatus::Stopped);
  stopped.last_active_at = 2000;
  stopped.transport_type = "stdio";
  plant(m, stopped);
  m.mark_error("s", "first");
  McpConnectionInfo expected = stopped;
  expected.status = McpConnectionStatus::Error;
  expected.error_message = "first";
  EXPECT_EQ(m.get_connection("s"), expected);

  McpConnectionInfo running = record("p", McpConnectionStatus::Connected);
  running.pid = 4242;
  plant(m, running);
  m.mark_error("p", "first");
  m.mark_error("p", "second");
  auto got = m.get_connection("p");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, McpConnectionStatus::Error);
  EXPECT_EQ(got->error_message, "second");
  EXPECT_EQ(got->pid, 4242u);
}

TEST(McpConnectionManager, StderrTail) {
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + "\n";
  struct Case {
    std::optional<std::string> buffer;  // none: no buffer planted
    std::string tail;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"a\nb\n", "a\nb"},
      {"a\nb", "a\nb"},
      {twelve, "line 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12"},
      {"a\r\nb\r\n", "a\nb"},
      {"a\rb\n", "a\rb"},
  };
  for (const auto& c : cases) {
    McpConnectionManager m;
    if (c.buffer) plant_buffer(m, "s", *c.buffer);
    EXPECT_EQ(m.get_stderr_tail("s"), c.tail) << (c.buffer ? *c.buffer : "<none>");
  }
}

TEST(McpConnectionManager, AppHandleIsReplaced) {
  McpConnectionManager m;
  EXPECT_FALSE(m.app_handle());
  ManagedStates first, second;
  m.set_app_handle({nullptr, &first});
  m.set_app_handle({nullptr, &second});
  ASSERT_TRUE(m.app_handle());
  EXPECT_EQ(m.app_handle()->states, &second);
}

TEST(McpConnectionClock, StampsAreMillisecondsAndZeroBeforeTheEpoch) {
  {
    ScopedClock clock([] { return SystemTimePoint(std::chrono::milliseconds(-5000)); });
    EXPECT_EQ(now_millis(), 0u);
  }
  {
    ScopedClock clock([] { return SystemTimePoint(std::chrono::microseconds(1'700'000'000'123'999)); });
    EXPECT_EQ(now_millis(), 1'700'000'000'123u);
  }
  auto fixed = std::chrono::steady_clock::time_point(std::chrono::seconds(77));
  set_monotonic_clock([fixed] { return fixed; });
  EXPECT_EQ(monotonic_now(), fixed);
  set_monotonic_clock({});
  EXPECT_NE(monotonic_now(), fixed);
}

}  // namespace
}  // namespace kyv::mcp_connection
