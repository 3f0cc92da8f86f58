// Starts the real program in a fresh data directory and speaks HTTP to it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_config/config.h"
#include "core/http.h"
#include "core/json.h"
#include "support/temp_env.h"
#include "app/program_fixture.h"

namespace kyv::app {
namespace {

using namespace program_fixture;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Kyveditor, ServesApiAndIpcAndExitsCleanly) {
  testing::TempEnv env;
  env.set("KYV_API_PORT", "0");
  Program program(env);
  const fs::path file = env.app_data() / "ipc-session.json";
  auto session = wait_session_file(file, program);
  ASSERT_TRUE(session) << program.stderr_text();

  EXPECT_EQ(mode_of(env.app_data()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  const int port = (*session)["port"].get<int>();
  const std::string token = (*session)["token"].get<std::string>();
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  EXPECT_EQ((*session)["pid"].get<int>(), program.pid());
  EXPECT_EQ((*session)["baseUrl"], base);
  EXPECT_EQ(token.size(), 64u);
  // Not a terminal: only the session file's path is printed.
  EXPECT_EQ(program.stdout_text(), file.string() + "\n");
  EXPECT_NE(program.stderr_text().find(fmt::format("[http_api] listening on {}\n", base)),
            std::string::npos);

  auto health = send("GET", base + "/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");

  const http::Headers auth = {{"Authorization", "Bearer " + token}};
  auto boot = send("POST", base + "/ipc/invoke/host_http_bootstrap", auth);
  auto answer = Json::parse(boot.body);
  ASSERT_EQ(answer["ok"], true) << boot.body;
  auto& record = answer["value"];
  EXPECT_EQ(record["baseUrl"], base);
  EXPECT_EQ(record["protocolVersion"], 1);
  auto bearer = record["bearerToken"].get<std::string>();
  EXPECT_EQ(bearer.size(), 64u);
  EXPECT_EQ(bearer.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(bearer, token);

  auto plan = send("POST", base + "/ipc/invoke/get_plan", auth, "{}");
  EXPECT_EQ(plan.body,
            R"({"ok":false,"error":"invalid args `planId` for command `get_plan`: command get_plan missing required key planId"})");

  EXPECT_EQ(send("POST", base + "/ipc/invoke/get_plan", {{"Authorization", "Bearer " + bearer}}).status,
            401);
  EXPECT_EQ(send("GET", base + "/api/health", {{"Host", "attacker.example"}}).status, 403);

  auto exit = send("POST", base + "/ipc/invoke/exit_app", auth);
  EXPECT_EQ(exit.body, R"({"ok":true,"value":null})");
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ServingProgram, EveryModuleAnswersThroughTheRunningProgram) {

  // Library store: settings, library root, documents.
  app.value("config_set", {{"key", "ui.theme"}, {"value", "dark"}});
  EXPECT_EQ(app.value("config_get", {{"key", "ui.theme"}}), "dark");
  const fs::path library = env.root() / "library";
  fs::create_directories(library);
  app.value("set_library_path", {{"path", library.string()}});
  app.value("document_write", {{"path", "notes/a.md"}, {"content", "# 标题\n正文"}});
  EXPECT_EQ(testing::read_file(library / "notes" / "a.md"), "# 标题\n正文");
  EXPECT_EQ(app.value("document_read", {{"path", "notes/a.md"}}), "# 标题\n正文");

  // Chat sessions.
  app.value("chat_session_append", {{"sessionId", "s-1"},
                                    {"seq", 0},
                                    {"role", "user"},
                                    {"content", "你好"},
                                    {"createdAt", "2026-01-02T03:04:05Z"}});
  auto sessions = app.value("chat_session_list", {{"limit", 10}});
  ASSERT_TRUE(sessions.is_array()) << sessions.dump();
  ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
  EXPECT_NE(sessions.dump().find("s-1"), std::string::npos) << sessions.dump();

  // Tool catalogue, as a command and as the open HTTP listing.
  auto tools = app.value("get_tools_config");
  ASSERT_TRUE(tools.is_array());
  EXPECT_FALSE(tools.empty());
  EXPECT_TRUE(app.value("get_plan_step_tools_list").is_array());
  auto listing = send("GET", app.base + "/api/tools");
  EXPECT_EQ(listing.status, 200);
  auto listed = Json::parse(listing.body, nullptr, false);
  ASSERT_TRUE(listed.is_array()) << listing.body;
  EXPECT_EQ(listed.size(), tools.size());

  // Model configuration, answer styles, memory audit.
  EXPECT_TRUE(app.value("ai_config_get").is_object());
  auto presets = app.value("list_style_presets");
  EXPECT_TRUE(presets.is_array() || presets.is_object()) << presets.dump();
  EXPECT_TRUE(app.value("memory_context_pack_audit_recent").is_array());

  // The front end's pages come from the asset table with their policy.
  auto page = send("GET", app.base + "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html"), std::string::npos) << page.body.substr(0, 200);
  EXPECT_NE(page.header("content-security-policy").value_or("").find("default-src 'self'"), std::string::npos);
  EXPECT_NE(page.header("content-type").value_or("").find("text/html"), std::string::npos);

  // The access check runs before the router: a browser-session window may
  // not read the settings.
  auto refused = app.invoke("config_get", {{"key", "ui.theme"}}, {{"X-Kyv-Window", "browser-session-1"}});
  EXPECT_EQ(refused, Json::parse(R"({"ok":false,"error":"Command config_get not allowed by ACL"})"));

  // Crash capture is installed before anything else: its folder exists by
  // the time the program serves.
  EXPECT_EQ(mode_of(env.app_data() / "crash"), 0700u);
  EXPECT_EQ(app.value("crash_capture_dir"), (env.app_data() / "crash").string());
  EXPECT_EQ(app.value("get_launch_at_login_enabled"), false);
  // Blank content is answered without a model (none is configured here).
  EXPECT_EQ(app.invoke("agent_compress_context", {{"content", " \n\t "}}),
            Json::parse(R"({"ok":true,"value":""})"));
  // The plug-in sync of start-up makes the capability folders under the
  // platform's data folder, not under the data-directory override.
  const fs::path capabilities = env.root() / "xdg-data" / app_config::identifier();
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!fs::is_directory(capabilities / "plugins" / "data") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  for (const char* dir : {"capabilities/host_tools", "capabilities/llm_tools", "plugins/inbox", "plugins/staging",
                          "plugins/config", "plugins/data"}) {
    EXPECT_TRUE(fs::is_directory(capabilities / dir)) << dir;
  }
  EXPECT_FALSE(fs::exists(env.app_data() / "plugins"));

  EXPECT_EQ(app.invoke("exit_app"), Json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(program.wait_exit(), 0);
}

TEST_F(ServingProgram, LargeInvokeBodiesAreReadUpToTheirLimitAndAnsweredBeyondIt) {
  const fs::path library = env.root() / "library";
  fs::create_directories(library);
  app.value("set_library_path", {{"path", library.string()}});
  http::Headers headers = app.auth;
  headers.emplace_back("Content-Type", "application/json");
  // Generous time: under a sanitizer the program reads large bodies slowly.
  constexpr auto kLargeBodyTime = std::chrono::minutes(2);
  for (size_t mib : {3, 50}) {
    const std::string content(mib * 1024 * 1024, 'a');
    const Json payload = {{"path", "big.md"}, {"content", content}};
    auto written = send("POST", app.base + "/ipc/invoke/document_write", headers, payload.dump(), kLargeBodyTime);
    EXPECT_EQ(written.body, R"({"ok":true,"value":null})") << mib << " MiB";
    EXPECT_EQ(fs::file_size(library / "big.md"), content.size());
  }
  auto refused = send("POST", app.base + "/ipc/invoke/document_write", headers,
                      std::string(193 * 1024 * 1024, ' '), kLargeBodyTime);
  EXPECT_EQ(refused.status, 413);

  // A page under either loopback name gets its own origin back on assets.
  for (std::string name : {"127.0.0.1", "localhost"}) {
    const std::string origin = fmt::format("http://{}:{}", name, app.base.substr(app.base.rfind(':') + 1));
    auto page = send("GET", app.base + "/", {{"Host", origin.substr(7)}});
    EXPECT_EQ(page.header("access-control-allow-origin"), origin);
  }
}

TEST(Kyveditor, ASecondLaunchHandsOverToTheFirst) {
  testing::TempEnv env;
  env.set("KYV_API_PORT", "0");
  // A link given at launch is handled like one arriving later.
  Program first(env, {"kyveditor://kxserver/invite?code=1"});
  auto session = wait_session_file(env.app_data() / "ipc-session.json", first);
  ASSERT_TRUE(session) << first.stderr_text();
  Running app = Running::from_session(*session);
  EXPECT_EQ(app.value("take_pending_kxserver_invite"), "kyveditor://kxserver/invite?code=1");

  const fs::path dir = env.root() / "xdg-runtime" / app_config::identifier();
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "instance.sock"), 0600u);

  Program second(env, {"/tmp/x.md", "file:///tmp/y.TXT", "kyveditor://kxserver/open-doc?id=7"});
  EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
  EXPECT_EQ(second.stdout_text(), "");  // no server of its own
  auto until = std::chrono::steady_clock::now() + 10s;
  Json paths = Json::array();
  while (paths.empty() && std::chrono::steady_clock::now() < until) {
    auto taken = app.value("get_pending_open_file_paths");
    paths.insert(paths.end(), taken.begin(), taken.end());
    if (paths.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(paths, Json::array({"/tmp/x.md", "/tmp/y.TXT"}));
  EXPECT_EQ(app.value("take_pending_kxserver_invite"), "kyveditor://kxserver/open-doc?id=7");

  EXPECT_TRUE(app.invoke("exit_app")["ok"]);
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(dir / "instance.sock"));
}

TEST_F(ServingProgram, WindowCommandsAnswerThroughIpc) {

  Json payload = {{"path", "/docs/a.md"}, {"name", "a.md"}, {"content", "x"}, {"dirty", false}, {"is_new", false}};
  auto label = app.value("create_doc_window", {{"payload", payload}}).get<std::string>();
  auto own = app.invoke("get_doc_window_initial_payload", Json::object(), {{"X-Kyv-Window", label}});
  ASSERT_EQ(own["ok"], true) << own;
  EXPECT_EQ(own["value"]["path"], "/docs/a.md");
  EXPECT_EQ(app.value("focus_doc_window_for_path", {{"path", "/docs/a.md/"}}), true);

  for (auto [create, get] : {std::pair{"create_rag_window", "get_rag_window_initial_session"},
                             std::pair{"create_channel_window", "get_channel_window_initial_payload"}}) {
    auto opened = app.value(create, {{"initialPayloadJson", R"({"k":1})"}}).get<std::string>();
    EXPECT_EQ(app.invoke(get, Json::object(), {{"X-Kyv-Window", opened}}),
              Json::parse(R"({"ok":true,"value":"{\"k\":1}"})"))
        << create;
  }

  EXPECT_EQ(app.value("open_desk_aux_window", {{"kind", "task"}, {"payloadJson", "p"}}), "desk-aux-task");
  EXPECT_EQ(app.invoke("get_desk_aux_window_payload", Json::object(), {{"X-Kyv-Window", "desk-aux-task"}}),
            Json::parse(R"({"ok":true,"value":"p"})"));
  EXPECT_EQ(app.invoke("open_desk_aux_window", {{"kind", "Task"}}),
            Json::parse(R"({"ok":false,"error":"unknown desk aux window kind: Task"})"));

  app.value("set_active_editor_context", {{"windowLabel", label}, {"contextJson", "{}"}});
  EXPECT_EQ(app.value("get_active_editor_context"), Json::array({label, "{}"}));
  EXPECT_EQ(app.value("apply_edit_to_active_window", {{"instructionJson", "{}"}}), true);
  EXPECT_EQ(app.value("get_pending_open_file_paths"), Json::array());

  EXPECT_TRUE(app.invoke("exit_app")["ok"]);
  EXPECT_EQ(program.wait_exit(), 0);
}

TEST(Kyveditor, TakenPreferredPortMovesToTheNextAndSignalExitsCleanly) {
  testing::TempEnv env;
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::acceptor taken(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const int preferred = taken.local_endpoint().port();
  env.set("KYV_API_PORT", std::to_string(preferred));

  Program program(env);
  const fs::path file = env.app_data() / "ipc-session.json";
  auto session = wait_session_file(file, program);
  ASSERT_TRUE(session) << program.stderr_text();
  const int port = (*session)["port"].get<int>();
  EXPECT_GT(port, preferred);
  EXPECT_LE(port, preferred + 31);
  EXPECT_NE(program.stderr_text().find(fmt::format(
                "[http_api] 首选端口 {} 被占用，改用 {}（可设 KYV_API_PORT 避开冲突）\n"
                "[http_api] listening on http://127.0.0.1:{}\n",
                preferred, port, port)),
            std::string::npos)
      << program.stderr_text();

  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(file));
}

TEST(Kyveditor, FirstCommandTheInstantTheSessionFileAppearsFindsTheDatabaseReady) {
  for (int run = 0; run < 100; ++run) {
    testing::TempEnv env;
    env.set("KYV_API_PORT", "0");
    Program program(env);
    const fs::path file = env.app_data() / "ipc-session.json";
    std::optional<Json> session;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!session && std::chrono::steady_clock::now() < until && !program.wait_exit(0ms)) {
      if (fs::exists(file)) {
        auto parsed = Json::parse(testing::read_file(file), nullptr, false);
        if (!parsed.is_discarded()) session = parsed;
      }
    }
    ASSERT_TRUE(session) << "run " << run << ": " << program.stderr_text();
    Running app = Running::from_session(*session);
    auto appended = app.invoke("chat_session_append", {{"sessionId", "s-1"},
                                                       {"seq", 0},
                                                       {"role", "user"},
                                                       {"content", "x"},
                                                       {"createdAt", "2026-01-02T03:04:05Z"}});
    ASSERT_EQ(appended["ok"], true) << "run " << run << ": " << appended.dump() << "\n" << program.stderr_text();
    ::kill(program.pid(), SIGTERM);
    ASSERT_EQ(program.wait_exit(), 0) << "run " << run;
  }
}

TEST(Kyveditor, AWriteBeyondTheFileSizeLimitFailsWithoutEndingTheProcess) {
  testing::TempEnv env;
  env.set("KYV_API_PORT", "0");
  Program program(env, {}, rlim_t{8 * 1024 * 1024});
  auto session = wait_session_file(env.app_data() / "ipc-session.json", program);
  ASSERT_TRUE(session) << program.stderr_text();
  Running app = Running::from_session(*session);
  const fs::path library = env.root() / "library";
  fs::create_directories(library);
  app.value("set_library_path", {{"path", library.string()}});
  auto big = app.invoke("document_write", {{"path", "big.md"}, {"content", std::string(9 * 1024 * 1024, 'a')}});
  EXPECT_EQ(big["ok"], false) << big.dump().substr(0, 200);
  EXPECT_NE(big.dump().find("File too large"), std::string::npos) << big.dump().substr(0, 200);
  EXPECT_FALSE(program.wait_exit(0ms));
  // Neither a partial document nor its temporary file is left.
  for (const auto& entry : fs::recursive_directory_iterator(library)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name != "big.md" && !name.ends_with(".kyvtmp")) << entry.path();
  }
  EXPECT_TRUE(app.invoke("exit_app")["ok"]);
  EXPECT_EQ(program.wait_exit(), 0);
}

TEST(Kyveditor, HelpAndVersion) {
  testing::TempEnv env;
  Program version(env, {"--version"});
  EXPECT_EQ(version.wait_exit(), 0);
  EXPECT_EQ(version.stdout_text(), "KYVEditor2 0.5.18\n");

  // The link handler is registered only on request, under the data home.
  const fs::path entry = env.root() / "xdg-data" / "applications" / (app_config::identifier() + ".desktop");
  EXPECT_FALSE(fs::exists(entry));
  Program registered(env, {"--register-desktop-entry"});
  EXPECT_EQ(registered.wait_exit(), 0) << registered.stderr_text();
  EXPECT_EQ(registered.stdout_text(), entry.string() + "\n");
  const std::string text = testing::read_file(entry);
  EXPECT_NE(text.find("MimeType=x-scheme-handler/kyveditor;\n"), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("Exec=\"{}\" %u\n", fs::canonical(KYVEDITOR_BINARY).string())), std::string::npos)
      << text;

  Program bad(env, {"--no-such-option"});
  EXPECT_EQ(bad.wait_exit(), 2);
  EXPECT_NE(bad.stderr_text().find("unknown option --no-such-option"), std::string::npos);
}

}  // namespace
}  // namespace kyv::app
