// The store's commands as the front end reaches them: over the loopback
// server's IPC transport.
#include "commands/router.h"
#include "fixture.h"
#include "support/loopback_ipc.h"

namespace kyv::chat_store::testing {
namespace {

class ChatOverIpc : public ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    register_commands(router_);
    auto started = loopback_.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { loopback_.stop(); }

  // The whole answer object of one invoke.
  Json call(const std::string& command, const Json& payload) { return loopback_.answer(command, payload.dump()); }
  Json invoke(const std::string& command, const Json& payload) { return loopback_.value(command, payload.dump()); }
  std::string rejection(const std::string& command, const Json& payload) {
    Json answer = call(command, payload);
    EXPECT_EQ(answer["ok"], false) << command << ": " << answer.dump();
    return answer.value("error", Json("")).is_string() ? answer["error"].get<std::string>() : answer["error"].dump();
  }

  commands::Router router_{&shell_, &states_};
  kyv::testing::LoopbackIpc loopback_{router_, shell_};
};

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(ChatOverIpc, ConversationLifecycle) {
  const std::string sid = "ipc-1";
  EXPECT_TRUE(invoke("chat_session_append", {{"sessionId", sid}, {"seq", 1}, {"role", "user"},
                                             {"content", "hello world"}, {"createdAt", "2025-03-01T10:00:00Z"},
                                             {"title", "Greeting"}, {"titleSource", "seed"}})
                  .is_null());
  invoke("chat_session_append", {{"sessionId", sid}, {"seq", 2}, {"role", "assistant"}, {"content", "hi there"},
                                 {"sources", "[]"}, {"meta", R"({"messageId":"a2"})"},
                                 {"createdAt", "2025-03-01T10:00:05Z"}});
  invoke("chat_session_append", {{"sessionId", "other"}, {"seq", 1}, {"role", "user"}, {"content", "x"},
                                 {"createdAt", "2025-02-01T00:00:00Z"}});

  Json listed = invoke("chat_session_list_by_time", Json::object());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(keys(listed[0]), (std::vector<std::string>{"session_id", "title", "title_source", "created_at",
                                                       "updated_at", "msg_count", "incognito", "archived"}));
  EXPECT_EQ(listed[0]["session_id"], sid);
  EXPECT_EQ(listed[0]["msg_count"], 2);
  EXPECT_EQ(listed[0]["updated_at"], "2025-03-01T10:00:05Z");

  Json found = invoke("chat_session_search", {{"query", "there"}, {"limit", 10}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["title"], "Greeting");
  EXPECT_TRUE(invoke("chat_session_search", {{"query", "there"}, {"limit", 10}, {"searchContent", false}}).empty());

  invoke("chat_session_update_title", {{"sessionId", sid}, {"title", "Renamed"}});
  Json meta = invoke("chat_session_meta_get", {{"sessionId", sid}});
  EXPECT_EQ(meta["title"], "Renamed");
  EXPECT_EQ(meta["title_source"], "manual");

  invoke("chat_session_set_archived_cmd", {{"sessionId", sid}, {"archived", true}});
  EXPECT_EQ(invoke("chat_session_list", {{"limit", 10}}).size(), 1u);
  EXPECT_EQ(invoke("chat_session_list", {{"limit", 10}, {"archived", true}})[0]["session_id"], sid);

  invoke("chat_session_role_set_cmd", {{"sessionId", sid}, {"roleId", "writer"}});
  invoke("chat_session_prefs_merge_resolved_cmd", {{"sessionId", sid}, {"patchJson", R"({"web":true})"}});
  Json prefs = invoke("chat_session_prefs_get_cmd", {{"sessionId", sid}});
  EXPECT_EQ(keys(prefs), (std::vector<std::string>{"session_id", "role_id", "profile_id", "profile_version",
                                                   "profile_hash", "resolved_flags_json", "updated_at"}));
  EXPECT_EQ(prefs["role_id"], "writer");
  EXPECT_EQ(prefs["resolved_flags_json"], R"({"web":true})");
  EXPECT_TRUE(invoke("chat_session_prefs_get_cmd", {{"sessionId", "none"}}).is_null());

  EXPECT_EQ(rejection("chat_session_edit_user_message", {{"sessionId", sid}, {"seq", 2}, {"newContent", "x"}}),
            "只能编辑用户消息");
  invoke("chat_session_edit_user_message",
         {{"sessionId", sid}, {"seq", 1}, {"newContent", "hello again"}, {"imageUrls", {"https://e/a.png"}}});
  Json loaded = invoke("chat_session_load", {{"sessionId", sid}});
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(keys(loaded[0]),
            (std::vector<std::string>{"sessionId", "seq", "role", "content", "sources", "meta", "createdAt"}));
  EXPECT_EQ(loaded[0]["content"], "hello again");
  EXPECT_TRUE(loaded[0]["sources"].is_null());
  EXPECT_TRUE(loaded[0]["meta"].is_string());
  EXPECT_EQ(invoke("chat_session_load_recent", {{"sessionId", sid}}).size(), 1u);
  EXPECT_TRUE(invoke("chat_session_load_recent", {{"sessionId", sid}, {"limit", 0}}).empty());

  invoke("chat_session_delete", {{"sessionId", sid}});
  EXPECT_TRUE(invoke("chat_session_meta_get", {{"sessionId", sid}}).is_null());
  EXPECT_TRUE(invoke("chat_session_load", {{"sessionId", sid}}).empty());
  EXPECT_EQ(reports_->tombstones, std::vector<std::string>{sid});
}

TEST_F(ChatOverIpc, EveryStoreCommandHasAHandler) {
  for (const char* name :
       {"chat_session_append", "chat_session_delete", "chat_session_edit_user_message", "chat_session_list",
        "chat_session_list_artifacts", "chat_session_list_by_time", "chat_session_load", "chat_session_load_recent",
        "chat_session_merge_meta_field", "chat_session_meta_get", "chat_session_plan_ids",
        "chat_session_prefs_get_cmd", "chat_session_prefs_merge_resolved_cmd", "chat_session_profile_set",
        "chat_session_role_set_cmd", "chat_session_search", "chat_session_set_archived_cmd",
        "chat_session_set_incognito_cmd", "chat_session_stage_user_attachment", "chat_session_stage_user_upload",
        "chat_session_update_message_content", "chat_session_update_message_meta", "chat_session_update_title"})
    EXPECT_TRUE(router_.has_handler(name)) << name;
}

TEST_F(ChatOverIpc, ArgumentsAreCheckedBeforeTheStore) {
  EXPECT_NE(rejection("chat_session_load_recent", {{"sessionId", "s"}, {"limit", 2.5}}).find("limit"),
            std::string::npos);
  EXPECT_NE(rejection("chat_session_append", {{"sessionId", "s"}, {"seq", 1}, {"role", "user"}, {"content", "c"}})
                .find("createdAt"),
            std::string::npos);
  EXPECT_NE(rejection("chat_session_append", {{"sessionId", "s"}, {"seq", 1}, {"role", "user"}, {"content", "c"},
                                              {"meta", Json::object()}, {"createdAt", "t"}})
                .find("meta"),
            std::string::npos);
  EXPECT_NE(rejection("chat_session_edit_user_message",
                      {{"sessionId", "s"}, {"seq", 1}, {"newContent", "c"}, {"imageUrls", {1}}})
                .find("imageUrls"),
            std::string::npos);
  EXPECT_TRUE(invoke("chat_session_list_by_time", Json::object()).empty());
  Json staged = invoke("chat_session_stage_user_upload",
                       {{"sessionId", "s"}, {"filename", "a.txt"}, {"base64Content", "aGk="}});
  EXPECT_EQ(keys(staged), (std::vector<std::string>{"label", "path", "absolutePath"}));
  EXPECT_TRUE(invoke("chat_session_plan_ids", {{"sessionId", "s"}}).empty());
  EXPECT_TRUE(invoke("chat_session_list_artifacts", {{"sessionId", "s"}}).is_array());
}

}  // namespace
}  // namespace kyv::chat_store::testing
