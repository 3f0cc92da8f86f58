// Append, meta updates, content edits, user-message edits and loading.
#include <thread>

#include "fixture.h"

namespace kyv::chat_store::testing {
namespace {

using Messages = ChatStoreTest;

TEST_F(Messages, AppendStampsLocalIdAndReportsAfterWriting) {
  append("s1", 4, "user", "hi");
  const auto meta = Json::parse(*meta_of("s1", 4));
  EXPECT_EQ(meta["messageId"], "dms-local:s1:4");
  EXPECT_EQ(meta["hostMessageId"], "dms-local:s1:4");
  EXPECT_EQ(text_of("SELECT raw_message_id FROM chat_sessions WHERE session_id = ?1 AND seq = ?2", "s1", 4),
            "dms-local:s1:4");
  auto h = header("s1");
  EXPECT_EQ(h.msg_count, 1);
  EXPECT_EQ(h.created_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ(h.updated_at, "2025-01-01T00:00:00Z");
  ASSERT_EQ(reports_->messages.size(), 1u);
  EXPECT_EQ(reports_->messages[0].message_id, "dms-local:s1:4");
  EXPECT_EQ(reports_->messages[0].meta, std::nullopt);  // the caller's meta, not the stamped one
  ASSERT_EQ(reports_->headers.size(), 1u);
  EXPECT_EQ(reports_->headers[0].msg_count, 1);
}

TEST_F(Messages, ReplacingASeqKeepsCountAndUpdatedAtNeverMovesBack) {
  append("s", 3, "user", "first", std::nullopt, "2025-01-02T00:00:00Z");
  append("s", 3, "user", "second", std::nullopt, "2025-01-03T00:00:00Z");
  append("s", 4, "assistant", "old", std::nullopt, "2024-12-31T00:00:00Z");
  auto h = header("s");
  EXPECT_EQ(h.msg_count, 2);
  EXPECT_EQ(h.updated_at, "2025-01-03T00:00:00Z");
  EXPECT_EQ(h.created_at, "2025-01-02T00:00:00Z");
  EXPECT_EQ(text_of("SELECT content FROM chat_sessions WHERE session_id = ?1 AND seq = ?2", "s", 3), "second");
}

TEST_F(Messages, TitleAndTitleSourceRules) {
  append("t", 1, "user", "a", std::nullopt, "2025-01-01T00:00:00Z", "", "seed");
  EXPECT_EQ(header("t").title_source, "seed");
  append("t", 2, "user", "b", std::nullopt, "2025-01-01T00:00:01Z", "Foo", std::nullopt);
  EXPECT_EQ(header("t").title, "Foo");
  EXPECT_EQ(header("t").title_source, "legacy");
  append("t", 3, "user", "c", std::nullopt, "2025-01-01T00:00:02Z", "", "manual");
  EXPECT_EQ(header("t").title, "Foo");
  EXPECT_EQ(header("t").title_source, "legacy");
  append("u", 1, "user", "a", std::nullopt, "2025-01-01T00:00:00Z", "X", "Manual");
  EXPECT_EQ(header("u").title_source, "legacy");
}

TEST_F(Messages, MetaDrivesChannelColumnsIdsAndReports) {
  append("c", 1, "user", "x",
         R"({"channelId":" c1 ","chatType":5,"senderId":"","rawMessageId":"r1","hostMessageId":" h-9 "})");
  auto c = conn();
  auto stmt = c.prepare("SELECT channel_id, chat_type, sender_id, raw_message_id, meta FROM chat_sessions");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(stmt->column_text(0), "c1");
  EXPECT_TRUE(stmt->is_null(1));
  EXPECT_TRUE(stmt->is_null(2));
  EXPECT_EQ(stmt->column_text(3), "r1");
  EXPECT_NE(stmt->column_text(4).find("\" h-9 \""), std::string::npos);  // stored unchanged
  EXPECT_EQ(reports_->messages.back().message_id, "h-9");

  append("c", 2, "user", "y", R"({"hostMessageId":"","messageId":"m1","rawMessageId":"r2"})");
  auto meta = Json::parse(*meta_of("c", 2));
  EXPECT_EQ(meta["messageId"], "dms-local:c:2");
  EXPECT_EQ(text_of("SELECT raw_message_id FROM chat_sessions WHERE session_id = ?1 AND seq = ?2", "c", 2), "r2");

  append("c", 3, "user", "z", "not json");
  EXPECT_EQ(Json::parse(*meta_of("c", 3)).size(), 2u);

  const size_t before = reports_->messages.size();
  append("c", 4, "user", "synced", R"({"dmsSynced":true})");
  EXPECT_EQ(*meta_of("c", 4), R"({"dmsSynced":true})");
  EXPECT_EQ(reports_->messages.size(), before);
  append("c", 5, "user", "string true", R"({"dmsSynced":"true"})");
  EXPECT_EQ(reports_->messages.size(), before + 1);
  EXPECT_EQ(header("c").msg_count, 5);
}

TEST_F(Messages, ConcurrentAppendsKeepMsgCountRight) {
  constexpr int kThreads = 6, kPerThread = 20;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Every thread also rewrites seq 0, which must count once.
        const int64_t seq = i == 0 ? 0 : t * 1000 + i;
        if (!chat_session_append(app_, "busy", seq, "user", "m", std::nullopt, std::nullopt,
                                 "2025-01-01T00:00:00Z", std::nullopt, std::nullopt))
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  auto c = conn();
  auto rows = c.query_int64("SELECT COUNT(*) FROM chat_sessions WHERE session_id = 'busy'");
  EXPECT_EQ(**rows, 1 + kThreads * (kPerThread - 1));
  EXPECT_EQ(header("busy").msg_count, **rows);
}

TEST_F(Messages, MergeMetaFieldChecksKeyAndNestsJson) {
  append("m", 1, "user", "x", R"({"messageId":"id1"})");
  {
    auto c = conn();
    ASSERT_TRUE(c.execute("UPDATE chat_sessions SET meta = NULL"));
  }
  for (const char* bad : {"a.b", "a b", "键", "", "  "}) {
    auto r = chat_session_merge_meta_field(app_, "m", 1, bad, Json("v"));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "meta key 只能包含字母、数字、下划线或连字符");
  }
  ASSERT_TRUE(chat_session_merge_meta_field(app_, "m", 1, " ok-1 ", Json("done")));
  EXPECT_EQ(*meta_of("m", 1), R"({"ok-1":"done"})");
  ASSERT_TRUE(chat_session_merge_meta_field(app_, "m", 1, "ok-1", Json{{"x", 1}}));
  EXPECT_EQ(*meta_of("m", 1), R"({"ok-1":{"x":1}})");
  auto missing = chat_session_merge_meta_field(app_, "m", 9, "k", Json(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "未找到要更新的聊天消息");
}

TEST_F(Messages, UpdateMessageMetaMergesReplacesAndReportsRichChanges) {
  append("u", 1, "user", "x", R"({"rawMessageId":"r","b":2,"messageId":"mid","transportKind":"feishu"})");
  reports_->messages.clear();
  ASSERT_TRUE(chat_session_update_message_meta(app_, "u", 1, R"({"a":1,"status":null})"));
  EXPECT_EQ(*meta_of("u", 1), R"({"a":1,"b":2,"messageId":"mid","rawMessageId":"r","status":null,"transportKind":"feishu"})");
  EXPECT_TRUE(reports_->messages.empty());  // nothing rich changed

  ASSERT_TRUE(chat_session_update_message_meta(app_, "u", 1, R"({"deliveryCard":{"k":1}})"));
  ASSERT_EQ(reports_->messages.size(), 1u);
  EXPECT_EQ(reports_->messages[0].message_id, "mid");
  EXPECT_EQ(reports_->messages[0].content, "x");

  ASSERT_TRUE(chat_session_update_message_meta(app_, "u", 1, "[1,2]"));
  EXPECT_EQ(*meta_of("u", 1), "[1,2]");
  EXPECT_EQ(text_of("SELECT raw_message_id FROM chat_sessions WHERE session_id = ?1 AND seq = ?2", "u", 1),
            std::nullopt);
  EXPECT_EQ(text_of("SELECT transport_kind FROM chat_sessions WHERE session_id = ?1 AND seq = ?2", "u", 1),
            std::nullopt);
  ASSERT_TRUE(chat_session_update_message_meta(app_, "u", 1, "  "));
  EXPECT_EQ(meta_of("u", 1), std::nullopt);  // the current object was empty
  auto missing = chat_session_update_message_meta(app_, "u", 2, "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "未找到要更新的聊天消息");

  // Meta nested past the parser's limit is no JSON object: kept as the text it
  // is, like "[1,2]" above, and every later reader of it stands.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += R"({"a":)";
  ASSERT_TRUE(chat_session_update_message_meta(app_, "u", 1, deep));
  EXPECT_TRUE(meta_of("u", 1) == deep);
  append("u", 2, "user", "y", deep);
  auto loaded = chat_session_load_for_host(app_, "u", std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_TRUE((*loaded)[0].meta == deep);
}

TEST_F(Messages, ConcurrentMetaMergesLoseNothing) {
  append("cm", 1, "user", "x", R"({"messageId":"m"})");
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        (void)chat_session_update_message_meta(app_, "cm", 1, fmt::format(R"({{"k{}_{}":1}})", t, i));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(Json::parse(*meta_of("cm", 1)).size(), 61u);
}

TEST_F(Messages, ContentUpdateStampsIdOnceAndSkipsNoChange) {
  append("e", 1, "assistant", "a", R"({"dmsSynced":false})");
  {
    auto c = conn();
    ASSERT_TRUE(c.execute("UPDATE chat_sessions SET meta = '{}'"));
  }
  reports_->messages.clear();
  ASSERT_TRUE(chat_session_update_message_content(app_, "e", 1, "a", std::nullopt));
  EXPECT_EQ(*meta_of("e", 1), "{}");
  EXPECT_TRUE(reports_->messages.empty());

  ASSERT_TRUE(chat_session_update_message_content(app_, "e", 1, "b", R"(["s"])"));
  auto meta = Json::parse(*meta_of("e", 1));
  EXPECT_EQ(meta["messageId"], "dms-local:e:1");
  EXPECT_TRUE(meta.contains("dmsUpdatedAt"));
  ASSERT_EQ(reports_->messages.size(), 1u);
  EXPECT_EQ(reports_->messages[0].meta, "{}");
  ASSERT_TRUE(chat_session_update_message_content(app_, "e", 1, "c", std::nullopt));
  EXPECT_EQ(text_of("SELECT sources FROM chat_sessions WHERE session_id = ?1 AND seq = ?2", "e", 1), R"(["s"])");
  EXPECT_EQ(Json::parse(*meta_of("e", 1))["messageId"], "dms-local:e:1");

  append("e", 2, "user", "q", R"({"dmsSynced":true})");
  reports_->messages.clear();
  ASSERT_TRUE(chat_session_update_message_content(app_, "e", 2, "q2", std::nullopt));
  EXPECT_EQ(*meta_of("e", 2), R"({"dmsSynced":true})");
  EXPECT_TRUE(reports_->messages.empty());
  auto missing = chat_session_update_message_content(app_, "e", 9, "x", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "未找到要更新的聊天消息");
}

TEST_F(Messages, EditUserMessageDropsLaterMessagesAtomically) {
  for (int i = 1; i <= 10; ++i) append("ed", i, i % 2 ? "user" : "assistant", fmt::format("m{}", i));
  {
    auto c = conn();
    ASSERT_TRUE(c.execute("UPDATE chat_sessions SET meta = ?1 WHERE seq = 5", R"({"image_urls":["a"],"x":1})"));
    ASSERT_TRUE(c.execute("UPDATE chat_sessions SET meta = ?1 WHERE seq = 3", R"({"imageUrls":["a"]})"));
  }
  auto wrong = chat_session_edit_user_message(app_, "ed", 4, "no", std::nullopt, std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "只能编辑用户消息");
  auto none = chat_session_edit_user_message(app_, "ed", 99, "no", std::nullopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "未找到该条消息");

  ASSERT_TRUE(chat_session_edit_user_message(app_, "ed", 5, "new", std::vector<std::string>{"u1"},
                                             std::vector<Json>{Json{{"path", "p"}}}));
  EXPECT_EQ(*meta_of("ed", 5), R"({"attachedDocs":[{"path":"p"}],"imageUrls":["u1"],"x":1})");
  EXPECT_EQ(header("ed").msg_count, 5);
  auto loaded = chat_session_load_for_host(app_, "ed", std::nullopt);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 5u);
  EXPECT_EQ(loaded->back().content, "new");

  ASSERT_TRUE(chat_session_edit_user_message(app_, "ed", 3, "n3", std::vector<std::string>{}, std::nullopt));
  EXPECT_EQ(meta_of("ed", 3), std::nullopt);
  const auto before = meta_of("ed", 1);
  ASSERT_TRUE(chat_session_edit_user_message(app_, "ed", 1, "n1", std::nullopt, std::nullopt));
  EXPECT_EQ(meta_of("ed", 1), before);
}

TEST_F(Messages, LoadStripsInlineImagesAndRoutesChannelIds) {
  append("l", 1, "user", "see ![x](data:image/png;base64,AAAA) ok",
         R"({"imageUrls":["data:image/png;base64,AA","https://e/x.png"],"messageId":"m"})");
  auto loaded = chat_session_load_for_host(app_, "l", std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)[0].content, "see ![图片] ok");
  EXPECT_EQ(Json::parse(*(*loaded)[0].meta)["imageUrls"], Json::parse(R"(["https://e/x.png"])"));
  EXPECT_NE(meta_of("l", 1)->find("data:image"), std::string::npos);  // the row keeps its data

  for (int i = 2; i <= 5; ++i) append("l", i, "user", "m");
  auto recent = chat_session_load_for_host(app_, "l", 2);
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ((*recent)[0].seq, 4);
  EXPECT_TRUE(chat_session_load_for_host(app_, "l", 0)->empty());

  const std::string channel_id = "my-channel:feishu::c1::chat9";
  append(channel_id, 1, "user", "literal row");
  EXPECT_TRUE(chat_session_load_for_host(app_, channel_id, std::nullopt)->empty());
  update_hooks([](ChatStoreHooks& h) {
    h.chat_session_load_my_channel_rag = [](const AppHandle&, const std::string& id) -> Result<std::vector<ChatMessage>> {
      return std::vector<ChatMessage>{{id, 7, "user", "archived", std::nullopt, std::nullopt, "t"}};
    };
  });
  auto archived = chat_session_load_for_host(app_, channel_id, 1);
  ASSERT_EQ(archived->size(), 1u);
  EXPECT_EQ((*archived)[0].content, "archived");
}

}  // namespace
}  // namespace kyv::chat_store::testing
