// The standard-stream transport against the scripted fake child, server stop,
// the shut-down kill, and the reference server over its standard streams.
#include "mcp_connection/transport.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>

#include "mcp_connection/fixture.h"

namespace kyv::mcp_connection {
namespace {

using namespace std::chrono_literals;

const std::string kReply = R"(out {"jsonrpc":"2.0","id":{id},"result":{"ok":1}})";

std::vector<std::string> recorded_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool group_gone(pid_t pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

class TransportTest : public ManagerTest {
 protected:
  StdioTransport transport{StdioLimits{.deadline = 500ms}};
};

TEST_F(TransportTest, ExchangeOutcomes) {
  const std::string raw200 = "{" + std::string(199, 'x');
  const std::string raw201 = "{" + std::string(200, 'x');
  const std::string two = R"({"jsonrpc":"2.0","id":1,"result":1}{"jsonrpc":"2.0","id":1,"result":2})";
  struct Case {
    std::string name;
    std::vector<std::string> script;
    std::optional<Json> result;  // none: failure
    std::string error;           // exact, or the start of it when `prefix`
    bool prefix = false;
  } cases[] = {
      {"noise first", {"read", "out ", "out    ", "out MCP server v1 starting", "out [info] ready", "out [1,2]", kReply},
       Json{{"ok", 1}}},
      {"two objects", {"read", "out " + two}, std::nullopt, "解析响应失败: ", true},
      {"raw 200", {"read", "out " + raw200}, std::nullopt, "解析响应失败: ", true},
      {"raw 201", {"read", "out " + raw201}, std::nullopt, "解析响应失败: ", true},
      {"error reply, higher id",
       {"read", R"(out {"jsonrpc":"2.0","id":{id+1},"error":{"code":-32601,"message":"Method not found"}})"},
       std::nullopt, "MCP 错误 -32601: Method not found"},
      {"success, id + 1", {"read", R"(out {"jsonrpc":"2.0","id":{id+1},"result":1})"}, std::nullopt,
       "响应 ID 不匹配: 期望 1, 收到 2"},
      {"stdout closed", {"read", "close_stdout"}, std::nullopt, "读取响应失败: stdout 已关闭"},
      {"silent", {"read"}, std::nullopt, "读取响应超时 (30s)，MCP 服务器可能未响应或已崩溃"},
      {"batch only", {"read", R"(out [{"jsonrpc":"2.0","id":1,"result":1}])"}, std::nullopt,
       "读取响应超时 (30s)，MCP 服务器可能未响应或已崩溃"},
      {"notification first",
       {"read", R"(out {"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", kReply}, Json{{"ok", 1}}},
      {"late reply skipped", {"read", R"(out {"jsonrpc":"2.0","id":{id-1},"result":"old"})", kReply},
       Json{{"ok", 1}}},
      {"invalid utf-8", {"read", "out {\"a\":\"\xff\"}"}, std::nullopt, "读取响应失败: stream did not contain valid UTF-8"},
      {"no line feed at the end", {"read", R"(raw {"jsonrpc":"2.0","id":{id},"result":null})", "close_stdout"},
       Json(nullptr)},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto handle = start_fake("c" + std::to_string(++n), c.script);
    ASSERT_TRUE(handle) << c.name;
    auto outcome = transport.send_request(handle, "tools/list", std::nullopt);
    if (c.result) {
      ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
      EXPECT_EQ(*outcome, *c.result) << c.name;
    } else if (c.prefix) {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_TRUE(outcome.error().starts_with(c.error)) << c.name << ": " << outcome.error();
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error(), c.error) << c.name;
    }
    if (c.name == "two objects") {
      EXPECT_TRUE(outcome.error().ends_with(" (raw: " + two + ")")) << outcome.error();
    } else if (c.name == "raw 200") {
      EXPECT_TRUE(outcome.error().ends_with(" (raw: " + raw200 + ")")) << outcome.error();
    } else if (c.name == "raw 201") {
      EXPECT_TRUE(outcome.error().ends_with(" (raw: " + raw201.substr(0, 200) + "...)")) << outcome.error();
    }
  }
  EXPECT_EQ(recorded_lines(record_file()).front(), R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
}

TEST_F(TransportTest, ServerRequestsAreAnsweredWhileWaiting) {
  auto handle = start_fake("srv", {"read", R"(out {"jsonrpc":"2.0","id":7,"method":"ping"})", "read",
                                   R"(out {"jsonrpc":"2.0","id":"q","method":"roots/list","params":{}})", "read",
                                   kReply});
  auto outcome = transport.send_request(handle, "tools/call", Json{{"name", "x"}});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, (Json{{"ok", 1}}));
  EXPECT_EQ(recorded_lines(record_file()),
            (std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})",
                                      R"({"jsonrpc":"2.0","id":7,"result":{}})",
                                      R"({"jsonrpc":"2.0","id":"q","error":{"code":-32601,"message":"Method not found"}})"}));
}

TEST_F(TransportTest, LateRepliesAfterATimeOutOrAStopAreSkipped) {
  auto timed = start_fake("timed", {"read", "sleep 800", R"(out {"jsonrpc":"2.0","id":{id},"result":"late"})", "read",
                                    R"(out {"jsonrpc":"2.0","id":{id},"result":"current"})"});
  EXPECT_EQ(transport.send_request(timed, "a", std::nullopt).error(),
            "读取响应超时 (30s)，MCP 服务器可能未响应或已崩溃");
  auto second = transport.send_request(timed, "b", std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, "current");

  StdioTransport patient{StdioLimits{.deadline = 10s}};
  auto stopped = start_fake("stopped", {"read", "sleep 400", R"(out {"jsonrpc":"2.0","id":{id},"result":"late"})",
                                        "read", R"(out {"jsonrpc":"2.0","id":{id},"result":"own"})"});
  CancelToken stop;
  std::jthread stopper([stop] {
    std::this_thread::sleep_for(100ms);
    stop.cancel();
  });
  auto cancelled = patient.send_request(stopped, "a", std::nullopt, stop);
  EXPECT_EQ(cancelled.error(), "cancelled");
  auto own = patient.send_request(stopped, "b", std::nullopt);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, "own");
}

TEST_F(TransportTest, OverlongLineFailsAndIsSkippedByTheNextExchange) {
  StdioTransport capped{StdioLimits{.deadline = 5s, .max_line_bytes = 100'000}};
  auto handle = start_fake("long", {"read", "big 300000", "read", kReply});
  EXPECT_EQ(capped.send_request(handle, "a", std::nullopt).error(), "读取响应失败: 响应行超过 64 MiB");
  auto next = capped.send_request(handle, "b", std::nullopt);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, (Json{{"ok", 1}}));
}

TEST_F(TransportTest, WriteToAServerThatNeverReads) {
  auto handle = start_fake("deaf", {"sleep 600000"});
  Json params{{"blob", std::string(1 << 20, 'a')}};
  EXPECT_EQ(transport.send_request(handle, "tools/call", params).error(),
            "发送请求失败（MCP 服务器进程可能已退出）: write timed out (30s)");

  // A stop of the call ends a blocked write at once too.
  StdioTransport patient{StdioLimits{.deadline = 60s}};
  CancelToken stop;
  std::jthread stopper([stop] {
    std::this_thread::sleep_for(100ms);
    stop.cancel();
  });
  EXPECT_EQ(patient.send_request(handle, "tools/call", params, stop).error(), "cancelled");
}

TEST_F(TransportTest, IdsRunOnAfterFailedWritesAndNotificationsTakeNone) {
  auto handle = start_fake("ids", {"read", "read", R"(out {"jsonrpc":"2.0","id":{id},"result":2})", "exit 0"});
  EXPECT_EQ(transport.send_request(handle, "a", std::nullopt).error(),
            "读取响应超时 (30s)，MCP 服务器可能未响应或已崩溃");
  ASSERT_TRUE(send_stdio_notification(handle, "notifications/initialized", std::nullopt));
  ASSERT_TRUE(eventually([&] { return recorded_lines(record_file()).size() == 2; }));
  // The child has exited: writes fail, ids still advance.
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 2; ++i) {
    auto failed = transport.send_request(handle, "b", std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("发送请求失败（MCP 服务器进程可能已退出）: ") ||
                failed.error() == "读取响应失败: stdout 已关闭")
        << failed.error();
  }
  EXPECT_EQ(handle->next_id, 3u);
  EXPECT_EQ(recorded_lines(record_file()),
            (std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"method":"a"})",
                                      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"}));
}

TEST_F(TransportTest, RequestsWaitTheirTurnInArrivalOrder) {
  auto handle = start_fake("queue", {"serve"});
  std::mutex mu;
  std::vector<std::string> answered;
  std::vector<std::jthread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&, i] {
      auto outcome = transport.send_request(handle, "m" + std::to_string(i), std::nullopt);
      std::lock_guard lock(mu);
      answered.push_back(outcome ? (*outcome)["method"].get<std::string>() : outcome.error());
    });
  }
  callers.clear();
  EXPECT_EQ(answered.size(), 4u);
  auto lines = recorded_lines(record_file());
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(lines[i].starts_with(R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1)));
}

TEST(TruncateStr, CutsOnCharacterBoundaries) {
  EXPECT_EQ(truncate_str("abc", 3), "abc");
  EXPECT_EQ(truncate_str("abcd", 3), "abc...");
  EXPECT_EQ(truncate_str("a中b", 2), "a...");  // 中 is three bytes
  EXPECT_EQ(truncate_str("a中b", 4), "a中...");
  EXPECT_EQ(truncate_str("", 0), "");
}

using StopTest = ManagerTest;

TEST_F(StopTest, StopTakesEverythingAndKillsTheGroup) {
  const auto grandchild_file = env.root() / "grandchild.pid";
  auto started = manager.start_server(entry_of("s", fake_spec({"grandchild " + grandchild_file.string(), "err hello"})));
  ASSERT_TRUE(started) << started.error();
  auto pgid = static_cast<pid_t>(*started->pid);
  ASSERT_TRUE(eventually([&] { return manager.get_stderr_tail("s") == "hello"; }));
  manager.mark_error("s", "earlier failure");
  {
    std::unique_lock lock(ManagerAccess::tool_cache_mu(manager));
    ManagerAccess::tool_cache(manager)["s"] = ToolCacheEntry{Json::array(), monotonic_now()};
  }
  auto handle = stdio_of("s");
  ASSERT_TRUE(handle);

  // An exchange in flight ends with a read or write failure once the child is gone.
  std::string in_flight;
  std::jthread caller([&] {
    in_flight = StdioTransport(StdioLimits{.deadline = 20s}).send_request(handle, "a", std::nullopt).error();
  });
  std::this_thread::sleep_for(100ms);
  manager.stop_server("s");
  caller.join();
  EXPECT_TRUE(in_flight == "读取响应失败: stdout 已关闭" || in_flight.starts_with("发送请求失败")) << in_flight;

  auto record = manager.get_connection("s");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, McpConnectionStatus::Stopped);
  EXPECT_EQ(record->pid, std::nullopt);
  EXPECT_EQ(record->error_message, "earlier failure");
  EXPECT_EQ(record->transport_type, "stdio");
  // Killed members are reaped by whoever inherits them, which may take a moment.
  EXPECT_TRUE(eventually([&] { return group_gone(pgid); }));
  pid_t grandchild = std::stoi(testing::read_file(grandchild_file));
  EXPECT_TRUE(eventually([&] { return ::kill(grandchild, 0) != 0; }));
  EXPECT_EQ(stdio_of("s"), nullptr);
  EXPECT_EQ(manager.get_stderr_tail("s"), "");
  EXPECT_TRUE(ManagerAccess::tool_cache(manager).empty());
  EXPECT_TRUE(ManagerAccess::processes(manager).empty());

  auto before = manager.get_all_connections();
  manager.stop_server("never-started");
  EXPECT_EQ(manager.get_all_connections(), before);
  EXPECT_EQ(manager.get_connection("never-started"), std::nullopt);

  // A remote server has no process; its record is stopped all the same.
  ASSERT_TRUE(manager.start_server(entry_of("r", R"({"type":"http","url":"http://127.0.0.1:9"})")));
  manager.stop_server("r");
  EXPECT_EQ(manager.get_connection("r")->status, McpConnectionStatus::Stopped);
}

TEST_F(StopTest, KillAllProcessesLeavesNoGroupAlive) {
  std::vector<pid_t> groups;
  for (int i = 0; i < 3; ++i) {
    auto started = manager.start_server(
        entry_of("k" + std::to_string(i), fake_spec({"grandchild " + (env.root() / "gc").string()})));
    ASSERT_TRUE(started);
    groups.push_back(static_cast<pid_t>(*started->pid));
  }
  auto began = std::chrono::steady_clock::now();
  manager.kill_all_processes();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);  // the kill is bounded to 2 s
  for (pid_t group : groups) EXPECT_TRUE(eventually([&] { return group_gone(group); })) << group;
}

TEST_F(TransportTest, ReferenceServerOverStandardStreams) {
  KYV_REQUIRE_MCP_PEERS();
  auto peer = testing::reference_server_stdio();
  Json spec{{"command", peer.command}, {"args", peer.args}};
  ASSERT_TRUE(manager.start_server(entry_of("everything", spec.dump())));
  auto handle = stdio_of("everything");
  ASSERT_TRUE(handle);
  StdioTransport real;
  auto init = real.send_request(handle, "initialize",
                                Json{{"protocolVersion", "2025-06-18"},
                                     {"capabilities", Json::object()},
                                     {"clientInfo", {{"name", "kyv-test"}, {"version", "1"}}}});
  ASSERT_TRUE(init) << init.error();
  EXPECT_EQ((*init)["serverInfo"]["name"], "mcp-servers/everything");
  ASSERT_TRUE(send_stdio_notification(handle, "notifications/initialized", std::nullopt));

  auto sum = real.send_request(handle, "tools/call", Json{{"name", "get-sum"}, {"arguments", {{"a", 2}, {"b", 3}}}});
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ((*sum)["content"][0]["text"], "The sum of 2 and 3 is 5.");

  auto logging = real.send_request(handle, "tools/call",
                                   Json{{"name", "toggle-simulated-logging"}, {"arguments", Json::object()}});
  ASSERT_TRUE(logging) << logging.error();
  auto echo = real.send_request(handle, "tools/call", Json{{"name", "echo"}, {"arguments", {{"message", "hi"}}}});
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ((*echo)["content"][0]["text"], "Echo: hi");
}

}  // namespace
}  // namespace kyv::mcp_connection
