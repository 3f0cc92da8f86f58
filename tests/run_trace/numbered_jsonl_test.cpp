// Numbering of the run-event log and the worklogs: the whole-file rule, also
// after the appender cached a file that then changed behind its back.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "agent/numbered_jsonl.h"
#include "agent/runtime_events.h"
#include "agent/worklog.h"
#include "support/temp_env.h"

namespace kyv::agent {
namespace {

namespace fs = std::filesystem;

std::vector<Json> lines_of(const fs::path& file) {
  std::vector<Json> out;
  std::istringstream in(kyv::testing::read_file(file));
  for (std::string line; std::getline(in, line);) {
    Json value = Json::parse(line, nullptr, false);
    if (!value.is_discarded()) out.push_back(std::move(value));
  }
  return out;
}

// Replaces the file's content through a new file (a new inode).
void replace_file(const fs::path& file, const std::string& content) {
  const fs::path tmp = file.string() + ".swap";
  kyv::testing::write_file(tmp, content);
  fs::rename(tmp, file);
}

TEST(NumberedJsonl, NumberingRulesAfterTheFileWasCached) {
  struct Case {
    std::string content;
    Json payload;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {
      {"{\"seq\":1}\n{\"seq\":2}\n{\"seq\":7}\n", Json::object(), 8},
      {"{\"seq\":3}\n{\"seq\":7}\n{\"seq\":5}\n", Json::object(), 8},
      {"\n   \nnot json\n[1,2]\n\"seq\"\n", Json::object(), 1},
      {"{\"seq\":-3}\n{\"seq\":2.5}\n{\"seq\":\"9\"}\n", Json::object(), 1},
      {"{\"seq\":4}\r\n{\"seq\":6}\r\n", Json::object(), 7},
      {"{\"seq\":2}\n\xFF\xFE{\"seq\":9}\n", Json::object(), 1},
      {"", Json::array({1, 2}), 1},
      {"{\"seq\":2}", Json{{"seq", 100}}, 100},
  };
  kyv::testing::TempEnv env;
  const fs::path dir = env.root() / "run";
  for (const Case& c : cases) {
    ASSERT_TRUE(runtime_events::append_event_in_dir(dir, "r", "seed", Json::object()));
    replace_file(dir / "agent-run-events.jsonl", c.content);
    ASSERT_TRUE(runtime_events::append_event_in_dir(dir, "r", "x", c.payload));
    const std::vector<Json> lines = lines_of(dir / "agent-run-events.jsonl");
    EXPECT_EQ(lines.back()["seq"], c.want) << c.content;
  }
  // After a payload's 100 the next line continues from it.
  ASSERT_TRUE(runtime_events::append_event_in_dir(dir, "r", "x", Json::object()));
  EXPECT_EQ(lines_of(dir / "agent-run-events.jsonl").back()["seq"], 101);
}

TEST(NumberedJsonl, LineShapeAndPayloadMerge) {
  kyv::testing::TempEnv env;
  const fs::path dir = env.root() / "a" / "b";
  ASSERT_TRUE(runtime_events::append_event_in_dir(dir, "run-1", "run_started",
                                                  Json{{"zeta", Json{{"b", 1}, {"a", "中"}}}, {"event", "renamed"}}));
  ASSERT_TRUE(runtime_events::append_event_in_dir(dir, "run-1", "other", Json::array({1})));
  ASSERT_TRUE(runtime_events::append_event_in_dir(dir, "run-1", "third", Json("text")));
  const std::string text = kyv::testing::read_file(dir / "agent-run-events.jsonl");
  std::istringstream in(text);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_TRUE(first.starts_with(R"({"event":"renamed","runId":"run-1","schemaVersion":"1","seq":1,"ts":")")) << first;
  EXPECT_TRUE(first.ends_with(R"(Z","zeta":{"a":"中","b":1}})")) << first;
  const Json parsed = Json::parse(second);
  EXPECT_EQ(parsed.size(), 5u);
  EXPECT_EQ(parsed["seq"], 2);
  EXPECT_EQ(lines_of(dir / "agent-run-events.jsonl").back()["seq"], 3);

  const fs::path blocker = env.root() / "file";
  kyv::testing::write_file(blocker, "x");
  auto refused = runtime_events::append_event_in_dir(blocker / "sub", "r", "e", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("创建 runtime trace 目录失败: ")) << refused.error();
  fs::create_directories(env.root() / "dir" / "agent-run-events.jsonl");
  EXPECT_EQ(runtime_events::append_event_in_dir(env.root() / "dir", "r", "e", Json::object()).error(),
            "打开 runtime trace 失败: Is a directory");
}

// Appends with and without payload `seq`, with lines written, the file
// deleted or replaced behind the appender's back: every appended `seq` is the
// whole-file rule's answer.
TEST(NumberedJsonl, DifferentialAgainstTheWholeFileRule) {
  kyv::testing::TempEnv env;
  const fs::path dir = env.root() / "w";
  const fs::path file = dir / "worklog.jsonl";
  std::mt19937 rng(20260102);
  const std::vector<std::string> foreign = {"{\"seq\":5000}", "garbage", "", "{\"seq\":-1}", "{\"seq\":12}",
                                            "{\"x\":1}",      "{\"seq\":3.5}", "\xC3\x28"};
  for (int step = 0; step < 3000; ++step) {
    const int op = static_cast<int>(rng() % 20);
    if (op == 0) {
      fs::remove(file);
      continue;
    }
    if (op == 1) {
      replace_file(file, foreign[rng() % foreign.size()] + "\n{\"seq\":" + std::to_string(rng() % 50) + "}\n");
      continue;
    }
    if (op <= 4) {
      std::FILE* f = std::fopen(file.c_str(), "a");
      if (f) {
        std::fputs((foreign[rng() % foreign.size()] + "\n").c_str(), f);
        std::fclose(f);
      }
      continue;
    }
    Json payload = Json::object();
    if (op == 5) payload["seq"] = rng() % 10000;
    if (op == 6) payload["seq"] = "7";
    std::string before;
    if (fs::exists(file)) before = kyv::testing::read_file(file);
    ASSERT_TRUE(worklog::worklog_append_in_step_dir(dir, "executor", "e", std::nullopt, payload));
    const Json last = lines_of(file).back();
    const Json want = payload.contains("seq") ? payload["seq"] : Json(numbered_jsonl::next_seq_of_text(before));
    ASSERT_EQ(last["seq"], want) << "step " << step;
  }
}

TEST(NumberedJsonl, ConcurrentAppendsAreWholeAndNumberedOnce) {
  kyv::testing::TempEnv env;
  const fs::path dir = env.root() / "step";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i)
        ASSERT_TRUE(worklog::worklog_append_in_step_dir(dir, "executor", "e", std::nullopt, Json{{"t", t}, {"i", i}}));
    });
  for (auto& thread : threads) thread.join();
  const std::vector<Json> lines = lines_of(dir / "worklog.jsonl");
  ASSERT_EQ(lines.size(), 2000u);
  std::set<std::uint64_t> seqs;
  for (const Json& line : lines) seqs.insert(line["seq"].get<std::uint64_t>());
  EXPECT_EQ(seqs.size(), 2000u);
  EXPECT_EQ(*seqs.begin(), 1u);
  EXPECT_EQ(*seqs.rbegin(), 2000u);
}

TEST(RunEventTexts, SafeSegmentAndTruncate) {
  const std::vector<std::pair<std::string, std::string>> segments = {
      {"  a/b c  ", "a_b_c"}, {"中文", "fb"}, {"", "fb"}, {" \t ", "fb"}, {"..", "fb"}, {".", "fb"},
      {"_a_", "_a_"},         {"desktop:s1", "desktop_s1"}, {"rag:r1:worker:1", "rag_r1_worker_1"},
      {std::string(100, 'x'), std::string(96, 'x')}, {"a.b-c_d", "a.b-c_d"}, {"___", "fb"},
  };
  for (const auto& [raw, want] : segments) EXPECT_EQ(runtime_events::safe_segment(raw, "fb"), want) << raw;

  EXPECT_EQ(runtime_events::truncate_for_event("abc", 2), "ab…");
  EXPECT_EQ(runtime_events::truncate_for_event("abc", 3), "abc");
  EXPECT_EQ(runtime_events::truncate_for_event("ab  ", 3), "ab …");
  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "字";
  std::string cut;
  for (int i = 0; i < 240; ++i) cut += "字";
  EXPECT_EQ(runtime_events::truncate_for_event(chinese, 240), cut + "…");
}

}  // namespace
}  // namespace kyv::agent
