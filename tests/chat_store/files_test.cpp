// Staged uploads and attachments, AI-write records, plan ids, prompt trace
// and history windows.
#include <thread>

#include "core/encoding.h"
#include "fixture.h"
#include "shell_common/time_format.h"

namespace kyv::chat_store::testing {
namespace {

namespace fs = std::filesystem;
using Files = ChatStoreTest;
using History = ChatStoreTest;

TEST(UploadNames, IndexFromStem) {
  struct Case {
    const char* stem;
    std::optional<uint32_t> expected;
  } cases[] = {{"upload-", std::nullopt},        {"upload-x1", std::nullopt},
               {"upload-4294967296", std::nullopt}, {"upload-007", 7u},
               {"upload-+3", 3u},                 {"upload-4294967295", 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(upload_index_from_stem(c.stem), c.expected) << c.stem;
}

TEST(UploadNames, UniqueDestinationTable) {
  kyv::testing::TempEnv env;
  const fs::path dir = env.root() / "inbox";
  fs::create_directories(dir);
  kyv::testing::write_file(dir / "report.md", "");
  kyv::testing::write_file(dir / "report (1).md", "");
  kyv::testing::write_file(dir / "upload-3.png", "");
  kyv::testing::write_file(dir / "upload-7.jpg", "");
  kyv::testing::write_file(dir / "notes", "");
  EXPECT_EQ(unique_inbox_dest_path(dir, "report.md").filename(), "report (2).md");
  EXPECT_EQ(unique_inbox_dest_path(dir, "upload-3.png").filename(), "upload-8.png");
  EXPECT_EQ(unique_inbox_dest_path(dir, "notes").filename(), "notes (1)");
  EXPECT_EQ(unique_inbox_dest_path(dir, "a/b.png").filename(), "b.png");
  EXPECT_EQ(unique_inbox_dest_path(dir, "..").filename(), "attachment");
}

TEST_F(Files, StageUploadWritesIntoTheSessionInbox) {
  auto events = std::make_shared<std::vector<Json>>();
  shell_.subscribe([events](const platform::Event& e) { events->push_back(e.payload); });
  const std::string b64 = encoding::base64_encode("hello");
  auto first = chat_session_stage_user_upload(app_, " s1 ", "../../x.txt", b64);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->label, "x.txt");
  EXPECT_EQ(first->path, "vault/ai-writes/s1/inbox/x.txt");
  EXPECT_EQ(kyv::testing::read_file(first->absolute_path), "hello");
  auto second = chat_session_stage_user_upload(app_, "s1", "x.txt", b64);
  EXPECT_EQ(second->label, "x (1).txt");
  EXPECT_EQ(chat_session_stage_user_upload(app_, "s1", " ", b64)->label, "attachment.bin");
  ASSERT_EQ(events->size(), 3u);
  EXPECT_EQ((*events)[0], Json({{"sessionId", "s1"}}));

  EXPECT_EQ(chat_session_stage_user_upload(app_, "  ", "a", "!!").error(), "session_id 为空");
  EXPECT_FALSE(chat_session_stage_user_upload(app_, "s2", "a", "aGVsbG8"));  // missing pad
  EXPECT_FALSE(fs::exists(env_.app_data() / "vault" / "ai-writes" / "s2"));
}

TEST_F(Files, ConcurrentStagingNeverOverwrites) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(chat_session_stage_inbox_bytes(app_, "race", "same.txt", fmt::format("{}-{}", t, i)));
    });
  for (auto& th : threads) th.join();
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(env_.app_data() / "vault" / "ai-writes" / "race" / "inbox")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 30u);
}

TEST_F(Files, StageAttachmentCopiesAnExistingAbsoluteFile) {
  const fs::path source = env_.root() / "outside" / "doc.pdf";
  kyv::testing::write_file(source, "pdf");
  auto staged = chat_session_stage_user_attachment(app_, "s", source.string());
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->path, "vault/ai-writes/s/inbox/doc.pdf");
  EXPECT_EQ(chat_session_stage_user_attachment(app_, "s", source.string())->label, "doc (1).pdf");
  EXPECT_EQ(kyv::testing::read_file(source), "pdf");
  for (std::string bad : {std::string("doc.pdf"), (env_.root() / "outside").string(), (env_.root() / "nope").string()})
    EXPECT_EQ(chat_session_stage_user_attachment(app_, "s", bad).error(), "需要存在的绝对路径") << bad;
  EXPECT_EQ(chat_session_stage_user_attachment(app_, " ", "rel").error(), "session_id 为空");
}

TEST_F(Files, AiWriteRecords) {
  ASSERT_TRUE(record_chat_session_aigc_write(app_, "s", "./system-library/AIGC/writes/a.md"));
  ASSERT_TRUE(record_chat_session_aigc_write(app_, "s", "vault/ai-writes/s/a.md"));
  ASSERT_TRUE(record_chat_session_aigc_write(app_, "s", "system-libraryX"));
  {
    time_format::ScopedClock later([] { return time_format::SystemTime(std::chrono::seconds(2000000000)); });
    ASSERT_TRUE(record_chat_session_aigc_write(app_, "t", "system-library/AIGC/writes/a.md"));
  }
  auto recent = list_recent_aigc_writes(app_, 120);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].first, "system-library/AIGC/writes/a.md");
  EXPECT_TRUE(recent[0].second.starts_with("2033-"));
  EXPECT_EQ(recent[1].first, "system-libraryX");

  auto events = std::make_shared<std::vector<Json>>();
  shell_.subscribe([events](const platform::Event& e) { events->push_back(e.payload); });
  ASSERT_TRUE(clear_chat_session_aigc_writes_for_rel(app_, " "));
  EXPECT_TRUE(events->empty());
  ASSERT_TRUE(clear_chat_session_aigc_writes_for_rel(app_, "system-library/AIGC/writes/a.md"));
  EXPECT_EQ(*events, std::vector<Json>{Json::object()});
  EXPECT_EQ(list_recent_aigc_writes(app_, 120).size(), 1u);
}

TEST_F(Files, PlanIdsAndPromptTrace) {
  append("p", 1, "plan", "x", R"({"planId":"a"})");
  append("p", 2, "user", "x", R"({"planId":"never"})");
  append("p", 3, "plan-pending", "x", R"({"plan_id":"b"})");
  append("p", 4, "plan", "x", R"({"planId":7,"plan_id":"c"})");
  append("p", 5, "plan", "x", R"({"planId":"a"})");
  EXPECT_EQ(*chat_session_plan_ids(app_, "p"), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(chat_session_plan_ids(app_, "unknown")->empty());

  EXPECT_EQ(prompt_digest("").size(), 16u);
  EXPECT_EQ(prompt_preview(std::string(499, 'a')).size(), 499u);
  std::string chinese;
  for (int i = 0; i < 600; ++i) chinese += "字";
  EXPECT_EQ(prompt_preview(chinese).size(), 500u * 3);
  ASSERT_TRUE(prompt_assembly_trace_insert(app_, PromptAssemblyTrace{.guardrail_version = "1"}));
  auto c = conn();
  EXPECT_EQ(c.query_text("SELECT session_id FROM prompt_assembly_trace")->value(), "");
}

TEST_F(History, RecentTurnsAndMergedWindows) {
  auto at = [](int s) { return fmt::format("2025-01-01T00:00:{:02}Z", s); };
  append("h", 1, "user", "q1", std::nullopt, at(1));
  append("h", 2, "assistant", "a1", std::nullopt, at(2));
  append("h", 3, " user ", "q2", std::nullopt, at(3));
  append("h", 4, "User", "not a turn", std::nullopt, at(4));
  append("h", 5, "assistant", "   ", std::nullopt, at(5));
  append("h", 6, "plan", "p", std::nullopt, at(6));
  auto recent = chat_session_load_recent_internal(app_, "h", 2);
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ((*recent)[0].seq, 5);
  EXPECT_EQ(chat_session_load_recent_internal(app_, "h", -1)->size(), 6u);
  EXPECT_TRUE(chat_session_load_recent_internal(app_, " h", 5)->empty());

  auto turns = chat_session_recent_user_assistant_turns(app_, "h", 0);
  EXPECT_EQ(*turns, (std::vector<ChatTurn>{{"user", "q2", at(3)}}));
  EXPECT_EQ(chat_session_recent_user_assistant_turns(app_, "h", 8)->size(), 3u);

  append("g", 1, "user", "q2", std::nullopt, at(3));  // the same text mirrored at the same moment
  append("g", 2, "user", "late", std::nullopt, at(10));
  const int64_t start = *time_format::parse_timestamp_to_millis(at(1));
  const int64_t end = *time_format::parse_timestamp_to_millis(at(10));
  auto window = chat_session_turns_in_window_merged_sessions(app_, {" h ", "", "g", "h"}, start, end);
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(*window, (std::vector<ChatTurn>{{"user", "q1", at(1)}, {"assistant", "a1", at(2)}, {"user", "q2", at(3)}}));
}

}  // namespace
}  // namespace kyv::chat_store::testing
