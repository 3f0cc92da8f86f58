// Server launch: the record after each kind of start, remote handles, the
// managed Node.js, the capability sandbox, standard-error capture and the
// reference server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "mcp_connection/fixture.h"

namespace kyv::mcp_connection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

std::shared_ptr<McpRemoteHandle> remote_of(McpConnectionManager& m, const std::string& id) {
  std::lock_guard lock(ManagerAccess::transports_mu(m));
  auto it = ManagerAccess::transports(m).find(id);
  if (it == ManagerAccess::transports(m).end()) return nullptr;
  auto* remote = std::get_if<std::shared_ptr<McpRemoteHandle>>(&it->second);
  return remote ? *remote : nullptr;
}

std::size_t process_count(McpConnectionManager& m) {
  std::lock_guard lock(ManagerAccess::processes_mu(m));
  return ManagerAccess::processes(m).size();
}

void write_executable(const fs::path& path, const std::string& text) {
  testing::write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

using LaunchTest = ManagerTest;

TEST_F(LaunchTest, RecordsAfterEachStart) {
  struct Case {
    std::string spec;
    std::optional<std::string> error;  // none: connected
    std::optional<std::string> transport_type;
  } cases[] = {
      {R"({"type":" stdio","command":"x"})", "不支持的传输类型:  stdio", {}},
      {R"({"type":"STDIO","command":"x"})", "不支持的传输类型: STDIO", {}},
      {R"({"type":"http"})", "远程 MCP 服务器必须提供 url", {}},
      {R"({"type":"http","url":""})", std::nullopt, "http"},
      {R"({"type":"streamable-http","url":"http://127.0.0.1:9/mcp"})", std::nullopt, "streamable-http"},
      {R"({"type":"stdio"})", "stdio 类型必须提供 command", {}},
      {R"({"command":"/nonexistent/x"})", "启动 MCP 服务器失败: No such file or directory", {}},
  };
  ScopedClock clock([] { return SystemTimePoint(std::chrono::milliseconds(1'700'000'000'000)); });
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "s" + std::to_string(++n);
    auto started = manager.start_server(entry_of(id, c.spec));
    auto record = manager.get_connection(id);
    ASSERT_TRUE(record) << c.spec;
    EXPECT_EQ(record->started_at, 1'700'000'000'000u);
    EXPECT_EQ(record->pid, std::nullopt);
    EXPECT_EQ(record->last_active_at, std::nullopt);
    if (c.error) {
      ASSERT_FALSE(started) << c.spec;
      EXPECT_EQ(started.error(), *c.error);
      EXPECT_EQ(record->status, McpConnectionStatus::Error);
      EXPECT_EQ(record->error_message, *c.error);
      EXPECT_EQ(record->transport_type, std::nullopt);
      EXPECT_EQ(remote_of(manager, id), nullptr);
    } else {
      ASSERT_TRUE(started) << started.error();
      EXPECT_EQ(*started, *record);
      EXPECT_EQ(record->status, McpConnectionStatus::Connected);
      EXPECT_EQ(record->transport_type, c.transport_type);
      EXPECT_EQ(record->error_message, std::nullopt);
    }
  }
  EXPECT_EQ(process_count(manager), 0u);
  auto empty_url = remote_of(manager, "s4");
  ASSERT_TRUE(empty_url);
  EXPECT_EQ(empty_url->url, "");
  EXPECT_EQ(empty_url->timeout_secs, 30u);
  EXPECT_EQ(empty_url->next_id, 0u);
  EXPECT_EQ(empty_url->server_id, "s4");
}

TEST_F(LaunchTest, RemoteHandleAuthHeadersAndHubTimeout) {
  struct Case {
    std::string auth;
    std::optional<std::string> type, header;
  } cases[] = {
      {R"({"authType":"custom_header","headerName":"  "})", "custom_header", "X-Mcp-Token"},
      {R"({"authType":"custom_header","headerName":" X-K "})", "custom_header", " X-K "},
      {R"({"authType":"custom_header"})", "custom_header", "X-Mcp-Token"},
      {R"({"authType":"bearer","headerName":"H"})", "bearer", std::nullopt},
      {R"({"authType":"oauth2"})", "oauth2", std::nullopt},
      {R"({"authType":"Bearer"})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
  };
  hooks().update([](McpConnectionHooks& slots) {
    slots.is_hub_mcp_url = [](const std::string& url) { return url == "https://hub.example/v1/mcp"; };
  });
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "r" + std::to_string(++n);
    ASSERT_TRUE(manager.start_server(entry_of(
        id, R"({"type":"sse","url":"https://hub.example/v1/mcp","headers":{"A":"1"},"auth":)" + c.auth + "}")));
    auto handle = remote_of(manager, id);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->auth_type, c.type) << c.auth;
    EXPECT_EQ(handle->auth_header_name, c.header) << c.auth;
    EXPECT_EQ(handle->timeout_secs, 90u);
    EXPECT_EQ(handle->headers, (std::map<std::string, std::string>{{"A", "1"}}));
    EXPECT_EQ(handle->transport_type, "sse");
  }
}

TEST_F(LaunchTest, ConnectedServerIsNotStartedTwiceAndALeftoverProcessIsKilled) {
  const fs::path pid_file = env.root() / "pid";
  auto entry = entry_of("one", fake_spec({"pid " + pid_file.string()}));
  auto first = manager.start_server(entry);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->pid);
  EXPECT_EQ(first->transport_type, "stdio");
  auto second = manager.start_server(entry);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(process_count(manager), 1u);
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
  EXPECT_EQ(std::stoul(testing::read_file(pid_file)), *first->pid);

  // The request path gave up on it; its process still runs.
  manager.mark_error("one", "读取响应超时");
  auto third = manager.start_server(entry);
  ASSERT_TRUE(third);
  EXPECT_NE(third->pid, first->pid);
  EXPECT_TRUE(eventually([&] { return !alive(static_cast<pid_t>(*first->pid)); }));
  EXPECT_TRUE(alive(static_cast<pid_t>(*third->pid)));
  EXPECT_EQ(process_count(manager), 1u);
}

TEST_F(LaunchTest, ManagedNodeProgramsComeFirst) {
  const std::string probe = "#!/bin/sh\necho \"argv $0 $*\" >&2\necho \"PATH=$PATH\" >&2\nexec sleep 300\n";
  const fs::path own_bin = env.root() / "own-bin";
  write_executable(own_bin / "npx", probe);
  env.set("PATH", own_bin.string() + ":/usr/bin:/bin");
  const std::string own_path = own_bin.string() + ":/usr/bin:/bin";

  // Not installed: the plain program on PATH, PATH unchanged.
  manager.set_app_handle({&shell, nullptr});
  ASSERT_TRUE(manager.start_server(entry_of("plain", R"({"command":"npx","args":["-y","pkg"]})")));
  ASSERT_TRUE(eventually([&] { return manager.get_stderr_tail("plain").find("PATH=") != std::string::npos; }));
  EXPECT_EQ(manager.get_stderr_tail("plain"), "argv " + (own_bin / "npx").string() + " -y pkg\nPATH=" + own_path);

  const fs::path managed_bin = shell.app_local_data_dir() / "kyv-cli/host-tools/nodejs/current/bin";
  write_executable(managed_bin / "npx", probe);
  write_executable(managed_bin / "node", probe);
  EXPECT_EQ(manager.resolve_node_launch("npx", {"a"}),
            std::pair((managed_bin / "npx").string(), std::vector<std::string>{"a"}));
  EXPECT_EQ(manager.resolve_node_launch("npx.cmd", {}), std::nullopt);
  ASSERT_TRUE(manager.start_server(entry_of("managed", R"({"command":"npx","args":["-y","pkg"]})")));
  ASSERT_TRUE(manager.start_server(
      entry_of("node-env", R"({"command":"node","args":["x.js"],"env":{"PATH":"/spec/bin","K":"v"}})")));
  for (auto [id, program, args] : {std::tuple{"managed", "npx", "-y pkg"}, std::tuple{"node-env", "node", "x.js"}}) {
    ASSERT_TRUE(eventually([&] { return manager.get_stderr_tail(id).find("PATH=") != std::string::npos; })) << id;
    EXPECT_EQ(manager.get_stderr_tail(id), "argv " + (managed_bin / program).string() + " " + args +
                                               "\nPATH=" + managed_bin.string() + ":" + own_path);
  }
}

TEST_F(LaunchTest, SandboxServersRunThroughTheContainerClient) {
  const std::string spec = R"({"command":"kyv-sandbox","args":["node","srv.js"],"env":{"A":"1"}})";
  // No handle, then not ready, then no target.
  auto no_handle = manager.start_server(entry_of("sb", spec));
  EXPECT_EQ(no_handle.error(), "MCP 沙箱未初始化 AppHandle");
  manager.set_app_handle({&shell, nullptr});
  EXPECT_EQ(manager.start_server(entry_of("sb", spec)).error(),
            "能力沙箱未就绪：请先启动 Docker Desktop，并在能力市场完成「Docker 运行环境」与「能力沙箱」安装。");
  hooks().update([](McpConnectionHooks& slots) { slots.is_sandbox_ready = [](const auto&) { return true; }; });
  EXPECT_EQ(manager.start_server(entry_of("sb", spec)).error(),
            "Docker 未配置: Docker 未配置，请先在能力市场中完成 Docker 运行环境配置。");

  // A fake container client logs its argv, its pid and its own A, then runs the rest.
  const fs::path bin = env.root() / "docker-bin";
  const fs::path log = env.root() / "docker.log";
  write_executable(bin / "docker",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + "'\necho \"pid $$ A=${A-unset}\" >> '" +
                       log.string() + "'\nexec sleep 300\n");
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  hooks().update([](McpConnectionHooks& slots) {
    slots.docker_engine_target = [](const auto&) -> Result<std::string> { return std::string("local"); };
  });
  auto started = manager.start_server(entry_of("sb", spec));
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return testing::read_file(log).find("pid ") != std::string::npos; }));
  EXPECT_EQ(testing::read_file(log),
            "exec\n-i\n-e\nA=1\nkyv-sandbox\nnode\nsrv.js\npid " + std::to_string(*started->pid) + " A=unset\n");

  // Without env the container name follows "-i" directly.
  manager.mark_error("sb", "x");
  fs::remove(log);
  ASSERT_TRUE(manager.start_server(entry_of("sb", R"({"command":"kyv-sandbox","args":["srv"]})")));
  ASSERT_TRUE(eventually([&] { return fs::exists(log) && testing::read_file(log).find("pid ") != std::string::npos; }));
  EXPECT_TRUE(testing::read_file(log).starts_with("exec\n-i\nkyv-sandbox\nsrv\n"));
}

TEST_F(LaunchTest, StandardErrorIsEchoedAndItsFirstLinesKept) {
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("err line " + std::to_string(i));  // writes "line N"
  twelve.push_back("err ");
  twelve.push_back("err    ");
  twelve.push_back("errbytes ff41");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(manager.start_server(entry_of("talk", fake_spec(twelve))));
  ASSERT_TRUE(eventually([&] { return manager.get_stderr_tail("talk").ends_with("\xEF\xBF\xBD" "A"); }));
  std::string echoed = ::testing::internal::GetCapturedStderr();
  std::string expected_tail;
  for (int i = 4; i <= 12; ++i) expected_tail += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(manager.get_stderr_tail("talk"), expected_tail + "\xEF\xBF\xBD" "A");
  std::string expected_echo;
  for (int i = 1; i <= 12; ++i) expected_echo += "[mcp stderr:talk] line " + std::to_string(i) + "\n";
  EXPECT_EQ(echoed, expected_echo + "[mcp stderr:talk] \xEF\xBF\xBD" "A\n");

  // A long first line fills the buffer; later lines are only echoed.
  ASSERT_TRUE(manager.start_server(entry_of("long", fake_spec({"errbig 10000", "err later", "err marker"}))));
  ASSERT_TRUE(eventually([&] { return !manager.get_stderr_tail("long").empty(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(manager.get_stderr_tail("long"), std::string(10000, 'e'));
}

TEST_F(LaunchTest, StderrKeepsAtMostTheFirst64KiBOfALine) {
  ASSERT_TRUE(manager.start_server(entry_of("huge", fake_spec({"errbig 200000"}))));
  ASSERT_TRUE(eventually([&] { return !manager.get_stderr_tail("huge").empty(); }));
  EXPECT_EQ(manager.get_stderr_tail("huge").size(), kStderrLineBytes);
}

TEST_F(LaunchTest, ReferenceServerStarts) {
  KYV_REQUIRE_MCP_PEERS();
  auto peer = testing::reference_server_stdio();
  Json spec{{"command", peer.command}, {"args", peer.args}};
  auto started = manager.start_server(entry_of("everything", spec.dump()));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->status, McpConnectionStatus::Connected);
  ASSERT_TRUE(started->pid);
  EXPECT_TRUE(alive(static_cast<pid_t>(*started->pid)));

  // Its HTTP modes come up on a free loopback port for the remote transport's tests.
  testing::ReferenceHttpServer http("streamableHttp");
  EXPECT_TRUE(http.running());
  EXPECT_GT(http.port(), 0);
}

}  // namespace
}  // namespace kyv::mcp_connection
