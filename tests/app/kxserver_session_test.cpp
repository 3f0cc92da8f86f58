#include "app/kxserver_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app.h"
#include "commands/router.h"
#include "platform/headless_shell.h"
#include "support/temp_env.h"

namespace kyv::kxserver_session {
namespace {

namespace fs = std::filesystem;

class KxserverSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TMPDIR", (env_.root() / "tmp").string());
    fs::create_directories(env_.root() / "tmp");
    clear_kxserver_session(shell_);
    app::register_shell_commands(router_);
  }

  commands::Answer invoke(const std::string& command, Json payload = Json::object()) {
    commands::Call call;
    call.command = command;
    call.payload = std::move(payload);
    return router_.invoke_here(std::move(call));
  }

  fs::path snapshot_file() const { return env_.app_data() / "kxserver-session.json"; }
  fs::path temp_copy() const { return env_.root() / "tmp" / "kyv-kxserver-session.json"; }

  testing::TempEnv env_;
  platform::HeadlessShell shell_;
  ManagedStates states_;
  commands::Router router_{&shell_, &states_};
};

TEST_F(KxserverSessionTest, SyncNormalisesAndWritesOnlyAnOwnerOnlyFileInAppData) {
  auto answer = invoke("sync_kxserver_session",
                       Json{{"payload",
                             {{"businessBaseUrl", "  https://kx.example/api/// "},
                              {"accessToken", " tok "},
                              {"libraryId", 7},
                              {"username", "   "},
                              {"extra", true}}}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  const std::string stored =
      R"({"businessBaseUrl":"https://kx.example/api","accessToken":"tok","libraryId":7,"username":null})";
  EXPECT_EQ(answer.value.dump(), stored);
  EXPECT_EQ(invoke("get_kxserver_session").value.dump(), stored);
  EXPECT_EQ(get_library_id(), 7u);

  struct stat st {};
  ASSERT_EQ(::stat(snapshot_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::read_file(snapshot_file()), Json::parse(stored).dump(2));
  // The token never lands in the shared temporary folder.
  EXPECT_FALSE(fs::exists(temp_copy()));
}

TEST_F(KxserverSessionTest, RejectedSyncKeepsThePreviousSession) {
  ASSERT_TRUE(sync_kxserver_session(shell_, {"https://a.example", "tok1", 1, "ann"}));
  const auto before = testing::read_file(snapshot_file());

  struct Case {
    Json payload;
    std::string error;
  };
  std::vector<Case> cases = {
      {{{"businessBaseUrl", "  ///  "}, {"accessToken", "t"}}, "businessBaseUrl 不能为空"},
      {{{"businessBaseUrl", "https://b.example"}, {"accessToken", " \t "}}, "accessToken 不能为空"},
      {{{"businessBaseUrl", "https://b.example"}},
       "invalid args `payload` for command `sync_kxserver_session`: missing field `accessToken`"},
      {{{"businessBaseUrl", "https://b.example"}, {"accessToken", "t"}, {"libraryId", -1}},
       "invalid args `payload` for command `sync_kxserver_session`: invalid value: integer `-1`, "
       "expected u64"},
  };
  for (auto& c : cases) {
    auto answer = invoke("sync_kxserver_session", Json{{"payload", c.payload}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error);
  }
  EXPECT_EQ(get_snapshot()->businessBaseUrl, "https://a.example");
  EXPECT_EQ(testing::read_file(snapshot_file()), before);
}

TEST_F(KxserverSessionTest, ExportAndClear) {
  auto signed_out = invoke("export_kxserver_session_snapshot");
  EXPECT_FALSE(signed_out.ok);
  EXPECT_EQ(signed_out.value, "未登录在线文档库，请先登录并选中远程库");
  EXPECT_FALSE(fs::exists(snapshot_file()));

  ASSERT_TRUE(sync_kxserver_session(shell_, {"https://a.example", "tok", std::nullopt, "ann"}));
  fs::remove(snapshot_file());
  auto exported = invoke("export_kxserver_session_snapshot");
  ASSERT_TRUE(exported.ok);
  EXPECT_EQ(exported.value, snapshot_file().string());
  EXPECT_TRUE(fs::exists(snapshot_file()));

  // A copy an earlier version left in the temporary folder goes too.
  testing::write_file(temp_copy(), "{}");
  auto cleared = invoke("clear_kxserver_session");
  EXPECT_TRUE(cleared.ok);
  EXPECT_TRUE(cleared.value.is_null());
  EXPECT_FALSE(fs::exists(snapshot_file()));
  EXPECT_FALSE(fs::exists(temp_copy()));
  EXPECT_TRUE(invoke("get_kxserver_session").value.is_null());
}

TEST_F(KxserverSessionTest, AuthorizationGoesOnlyToTheSessionsService) {
  PluginFetchRequest unsigned_in{"https://kx.example/api/x", {}};
  inject_http_authorization(unsigned_in);
  EXPECT_TRUE(unsigned_in.headers.empty());

  ASSERT_TRUE(sync_kxserver_session(shell_, {"https://kx.example/api", "tok", std::nullopt, {}}));
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    bool injected;
  };
  std::vector<Case> cases = {
      {"https://kx.example/api", {}, true},
      {" https://kx.example/api/docs/1 ", {}, true},
      {"https://kx.example/api?x=1", {}, true},
      {"https://kx.example/api#frag", {}, true},
      {"https://kx.example/apix", {}, false},
      {"https://kx.example.evil/api", {}, false},
      {"http://kx.example/api", {}, false},
      {"https://kx.example/api/x", {{"AUTHORIZATION", "Bearer mine"}}, false},
  };
  for (auto& c : cases) {
    PluginFetchRequest req{c.url, c.headers};
    inject_http_authorization(req);
    if (c.injected) {
      ASSERT_EQ(req.headers.size(), c.headers.size() + 1) << c.url;
      EXPECT_EQ(req.headers.back(), (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
    } else {
      EXPECT_EQ(req.headers, c.headers) << c.url;
    }
  }
}

}  // namespace
}  // namespace kyv::kxserver_session
