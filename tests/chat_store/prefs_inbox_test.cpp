// Preferences and the channel inbox queue.
#include <set>
#include <thread>

#include "fixture.h"

namespace kyv::chat_store::testing {
namespace {

using Prefs = ChatStoreTest;
using Inbox = ChatStoreTest;

TEST_F(Prefs, RoleAndProfileWritesKeepEachOthersColumns) {
  EXPECT_FALSE(*chat_session_prefs_get(app_, "p"));
  ASSERT_TRUE(chat_session_role_set(app_, "p", "writer"));
  auto p = *chat_session_prefs_get(app_, "p");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->role_id, "writer");
  EXPECT_EQ(p->resolved_flags_json, "{}");
  EXPECT_FALSE(p->updated_at.empty());
  ASSERT_TRUE(chat_session_profile_set(app_, "p", "prof", "3", "h", "not json"));
  p = *chat_session_prefs_get(app_, "p");
  EXPECT_EQ(p->role_id, "writer");
  EXPECT_EQ(p->resolved_flags_json, "not json");
  ASSERT_TRUE(chat_session_role_set(app_, "p", "critic"));
  EXPECT_EQ((*chat_session_prefs_get(app_, "p"))->profile_id, "prof");

  ASSERT_TRUE(chat_session_profile_set(app_, "q", "prof", "1", "h", "{}"));
  EXPECT_EQ((*chat_session_prefs_get(app_, "q"))->role_id, "assistant");
  EXPECT_FALSE(*chat_session_prefs_get(app_, "q "));  // ids are used as passed
  EXPECT_EQ(to_json(**chat_session_prefs_get(app_, "q")).begin().key(), "session_id");
}

TEST_F(Prefs, ResolvedFlagsMergeIsShallowAndSorted) {
  ASSERT_TRUE(chat_session_prefs_merge_resolved_cmd(app_, "m", "{}"));
  EXPECT_FALSE(*chat_session_prefs_get(app_, "m"));
  ASSERT_TRUE(chat_session_prefs_merge_resolved_cmd(app_, "m", R"(  {"b":2,"a":{"x":1}}  )"));
  auto p = *chat_session_prefs_get(app_, "m");
  EXPECT_EQ(p->role_id, "assistant");
  EXPECT_EQ(p->resolved_flags_json, R"({"a":{"x":1},"b":2})");
  ASSERT_TRUE(chat_session_prefs_merge_resolved_cmd(app_, "m", R"({"b":3,"c":null,"a":{"y":2}})"));
  EXPECT_EQ((*chat_session_prefs_get(app_, "m"))->resolved_flags_json, R"({"a":{"y":2},"b":3,"c":null})");

  EXPECT_EQ(chat_session_prefs_merge_resolved_cmd(app_, "m", "[1]").error(), "patch_json 必须是 JSON 对象");
  auto blank = chat_session_prefs_merge_resolved_cmd(app_, "m", "  ");
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().starts_with("patch_json 解析失败: ")) << blank.error();
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += R"({"a":)";
  EXPECT_EQ(chat_session_prefs_merge_resolved_cmd(app_, "m", deep).error(), "patch_json 解析失败: recursion limit exceeded");

  ASSERT_TRUE(chat_session_profile_set(app_, "bad", "", "", "", "[1]"));
  EXPECT_EQ(chat_session_prefs_merge_resolved_cmd(app_, "bad", R"({"a":1})").error(), "resolved_flags_json 非法");
  ASSERT_TRUE(chat_session_profile_set(app_, "junk", "", "", "", "junk"));
  ASSERT_TRUE(chat_session_prefs_merge_resolved_cmd(app_, "junk", R"({"a":1})"));
  EXPECT_EQ((*chat_session_prefs_get(app_, "junk"))->resolved_flags_json, R"({"a":1})");
}

TEST_F(Prefs, ConcurrentMergesAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(chat_session_prefs_merge_resolved(app_, "cc", Json{{fmt::format("k{}_{}", t, i), i}}));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(Json::parse((*chat_session_prefs_get(app_, "cc"))->resolved_flags_json).size(), 30u);
}

ChannelInboxEventInput event(std::string raw, std::string text, std::optional<std::string> at = std::nullopt,
                             std::string session = "chat-1") {
  return {"feishu", "c1", std::move(session), "u1", std::nullopt, std::move(raw), "group",
          std::nullopt, std::move(text), std::nullopt, std::move(at)};
}

std::vector<std::string> texts(const Result<std::vector<ChannelInboxEvent>>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error());
  std::vector<std::string> out;
  if (r)
    for (const auto& e : *r) out.push_back(e.content_text);
  return out;
}

TEST_F(Inbox, AppendIsIdempotentAndLoadHonoursLimitAndCharacterBudget) {
  ASSERT_TRUE(channel_inbox_append_event(app_, event("r1", "六个字的话呀", " 2025-01-01T00:00:00Z ")));
  ASSERT_TRUE(channel_inbox_append_event(app_, event("r1", "dup", "2025-01-01T00:00:09Z")));
  ASSERT_TRUE(channel_inbox_append_event(app_, event("r2", "abc", "2025-01-01T00:00:01Z")));
  ASSERT_TRUE(channel_inbox_append_event(app_, event("r3", "fives", "2025-01-01T00:00:01Z")));
  ASSERT_TRUE(channel_inbox_append_event(app_, event("r4", "other", std::nullopt, "chat-2")));
  auto all = channel_inbox_load_pending(app_, "chat-1", std::nullopt, std::nullopt);
  EXPECT_EQ(texts(all), (std::vector<std::string>{"六个字的话呀", "abc", "fives"}));
  EXPECT_EQ((*all)[0].created_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ((*all)[0].state, "pending");
  struct Case {
    std::optional<uint64_t> limit, budget;
    size_t expected;
  } cases[] = {{0, std::nullopt, 0}, {2, std::nullopt, 2}, {std::nullopt, 10, 2},
               {std::nullopt, 0, 1}, {std::nullopt, 8, 1}, {std::nullopt, 14, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(channel_inbox_load_pending(app_, "chat-1", c.limit, c.budget)->size(), c.expected)
        << c.limit.value_or(99) << "/" << c.budget.value_or(99);
  EXPECT_EQ(*channel_inbox_pending_count(app_, "chat-1"), 3u);
  EXPECT_EQ(*channel_inbox_pending_count(app_, "nobody"), 0u);
  auto r = channel_inbox_load_pending(app_, "chat-2", std::nullopt, std::nullopt);
  EXPECT_FALSE((*r)[0].created_at.empty());  // blank arrival time: now
}

TEST_F(Inbox, ConcurrentTakesNeverReturnOneMessageTwice) {
  constexpr int kMessages = 120;
  for (int i = 0; i < kMessages; ++i)
    ASSERT_TRUE(channel_inbox_append_event(app_, event(fmt::format("r{}", i), "m")));
  std::mutex mu;
  std::vector<int64_t> taken;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      while (true) {
        auto batch = channel_inbox_take_pending(app_, "chat-1", 3, 14400);
        ASSERT_TRUE(batch) << batch.error();
        if (batch->empty()) return;
        std::lock_guard lock(mu);
        for (const auto& e : *batch) taken.push_back(e.id);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(taken.size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(std::set<int64_t>(taken.begin(), taken.end()).size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(*channel_inbox_pending_count(app_, "chat-1"), 0u);
  EXPECT_TRUE(channel_inbox_take_pending(app_, "chat-1", std::nullopt, std::nullopt)->empty());
}

}  // namespace
}  // namespace kyv::chat_store::testing
