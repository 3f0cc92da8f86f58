#include "tool_runtime_core/session.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/utf8.h"

namespace kyv::tool_runtime_core {
namespace {

constexpr auto kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();

// Keeps the parsed arguments themselves, to show what the builder was given.
class EchoBriefBuilder final : public ArgsBriefBuilder {
 public:
  SortedJson build(std::string_view, const SortedJson& arguments) const override { return arguments; }
};

TEST(ToolSession, DuplicateDetection) {
  struct Call {
    const char* name;
    const char* arguments;
    bool duplicate;
  };
  const std::vector<std::pair<const char*, std::vector<Call>>> sequences = {
      {"outer white space ignored", {{"a", " {\"q\":1}\n", false}, {"a", "{\"q\":1}", true}, {"a", "{\"q\":1} ", true}}},
      {"inner spacing counts", {{"a", "{\"q\":1}", false}, {"a", "{\"q\": 1}", false}}},
      {"key order counts", {{"a", "{\"q\":1,\"r\":2}", false}, {"a", "{\"r\":2,\"q\":1}", false}}},
      {"A B A", {{"a", "{}", false}, {"b", "{}", false}, {"a", "{}", false}}},
      {"name counts", {{"a", "{}", false}, {"b", "{}", false}}},
  };
  for (const auto& [label, calls] : sequences) {
    SCOPED_TRACE(label);
    ToolSession session = ToolSession::for_test();
    for (const auto& call : calls) {
      EXPECT_EQ(session.precheck_raw(call.name, call.arguments).is_duplicate, call.duplicate) << call.arguments;
    }
  }
}

TEST(ToolSession, PrecheckFillsKeyBriefAndCounters) {
  ToolSession session = ToolSession::for_test();
  session.begin_round();
  ai_client::ApiToolCall call{"c1", "function", {"search", "  {\"q\":\"中文\"}  "}};
  Precheck first = session.precheck(call);
  EXPECT_EQ(first.key, "search::{\"q\":\"中文\"}");
  EXPECT_EQ(first.tool, "search");
  EXPECT_EQ(first.args_brief.dump(), R"({"tool":"search"})");
  EXPECT_EQ(first.turn, 1u);
  EXPECT_EQ(first.seq, 1u);
  EXPECT_EQ(session.precheck_raw("x", "").seq, 2u);
  session.begin_round();
  EXPECT_EQ(session.precheck_raw("y", "").seq, 1u);
  EXPECT_EQ(session.turns, 2u);
  EXPECT_EQ(*session.last_call_key, "y::");

  session.args_brief_builder = std::make_unique<EchoBriefBuilder>();
  EXPECT_EQ(session.precheck_raw("x", "not json").args_brief.dump(), "{}");
  EXPECT_EQ(session.precheck_raw("x", " [1] ").args_brief.dump(), "[1]");
}

TEST(ToolSession, CountersSaturate) {
  ToolSession session = ToolSession::for_test();
  session.call_seq = kU32Max;
  EXPECT_EQ(session.precheck_raw("a", "{}").seq, kU32Max);
  EXPECT_EQ(session.call_seq, kU32Max);
  session.turns = kU32Max;
  session.begin_round();
  EXPECT_EQ(session.turns, kU32Max);
  EXPECT_EQ(session.call_seq, 0u);

  session.result_tokens_total = kU64Max - 1;
  session.record_ok(session.precheck_raw("a", "{}"), "abcdefgh", std::nullopt);
  EXPECT_EQ(session.result_tokens_total, kU64Max);
}

TEST(ToolSession, RecordOkCases) {
  struct Row {
    const char* label;
    std::string text;
    std::optional<std::uint64_t> full_chars;
    OutcomeStatus status;
    std::uint64_t result_chars;
    std::uint64_t result_tokens;
    std::optional<std::uint64_t> compressed_tokens;
  };
  const std::vector<Row> rows = {
      {"plain", "abcd", std::nullopt, OutcomeStatus::Ok, 4, 1, std::nullopt},
      {"full 0 is plain", "中文结果", 0, OutcomeStatus::Ok, 4, 4, std::nullopt},
      {"scaled by the shown density", "abcdefgh", 20, OutcomeStatus::Compressed, 20, 5, 2},
      {"scaled, half rounded up", "abcdefgh", 10, OutcomeStatus::Compressed, 10, 3, 2},
      {"never below the shown tokens", std::string(9, 'a'), 10, OutcomeStatus::Compressed, 10, 3, 3},
      {"scaling saturates", "a", kU64Max, OutcomeStatus::Compressed, kU64Max, kU64Max, 1},
      {"nothing shown: 8192 spaces", "", 10000, OutcomeStatus::Compressed, 10000, 2048, 0},
      {"nothing shown: n spaces", "", 9, OutcomeStatus::Compressed, 9, 3, 0},
      {"full not longer than shown", "abcdefgh", 3, OutcomeStatus::Compressed, 3, 1, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ToolSession session = ToolSession::for_test();
    const ToolCallRecord record = session.record_ok(session.precheck_raw("t", "{}"), row.text, row.full_chars);
    EXPECT_EQ(record.status, row.status);
    EXPECT_EQ(record.result_chars, row.result_chars);
    EXPECT_EQ(record.result_tokens, row.result_tokens);
    EXPECT_EQ(record.compressed_tokens, row.compressed_tokens);
    EXPECT_EQ(record.tool, "t");
    EXPECT_EQ(session.result_tokens_total, row.result_tokens);
    ASSERT_EQ(session.records.size(), 1u);
    EXPECT_EQ(session.records[0].result_tokens, row.result_tokens);
  }
}

TEST(ToolSession, InvalidArgumentsResultClearsTheLastKey) {
  ToolSession session = ToolSession::for_test();
  session.record_ok(session.precheck_raw("Fw", "{}"), "（invalid arguments: p 缺失）", std::nullopt);
  EXPECT_FALSE(session.last_call_key);
  EXPECT_FALSE(session.precheck_raw("Fw", "{}").is_duplicate);

  // Exactly the 20-byte prefix is enough; anything shorter or different is not.
  session.record_ok(session.precheck_raw("Fw", "{}"), "（invalid arguments", std::nullopt);
  EXPECT_FALSE(session.last_call_key);
  session.record_ok(session.precheck_raw("Fw", "{}"), "（invalid argument", std::nullopt);
  EXPECT_TRUE(session.last_call_key);
  session.record_ok(session.precheck_raw("Fw", "{}"), "(invalid arguments)", std::nullopt);
  EXPECT_TRUE(session.precheck_raw("Fw", "{}").is_duplicate);
}

TEST(ToolSession, BlockedDuplicateRecord) {
  ToolSession session = ToolSession::for_test();
  session.begin_round();
  session.precheck_raw("search", "{}");
  Precheck repeat = session.precheck_raw("search", "{}");
  ASSERT_TRUE(repeat.is_duplicate);
  auto [hint, record] = session.record_blocked_duplicate(std::move(repeat));
  EXPECT_EQ(hint,
            "（禁止再次调用工具 `search` 且使用与上一次完全相同的参数；若中间已调用过其它工具，则可以再次使用本工具与本参数。"
            "请勿用相同调用空占轮次，请改用其它工具、不同参数或直接输出结论。）");
  EXPECT_EQ(record.status, OutcomeStatus::Duplicate);
  EXPECT_EQ(record.result_chars, utf8::char_count(hint));
  EXPECT_EQ(record.result_tokens, DefaultEstimator().measure_text(hint));
  EXPECT_FALSE(record.compressed_tokens);
  EXPECT_EQ(record.seq, 2u);
  EXPECT_EQ(session.result_tokens_total, record.result_tokens);
  EXPECT_EQ(session.records.size(), 1u);
  EXPECT_EQ(outcome_status_text(record.status), "duplicate");
}

TEST(ToolSession, InputTokens) {
  ToolSession session = ToolSession::for_test();
  session.record_input_tokens(100, std::nullopt);
  EXPECT_EQ(session.last_input_tokens, 100u);
  session.record_input_tokens(100, 50);
  EXPECT_EQ(session.last_input_tokens, 100u);
  session.record_input_tokens(100, 500);
  EXPECT_EQ(session.last_input_tokens, 500u);
}

TEST(ToolSession, ScopesAndEndOfSessionLine) {
  struct Row {
    ToolSession session;
    const char* line;
  };
  std::vector<Row> rows;
  rows.push_back({ToolSession::for_test(), "kind=test turns=0 records=0"});
  rows.push_back({ToolSession::for_rag("r1", "rag_ask_unified", 12), "kind=rag_ask_unified turns=0"});
  rows.push_back({ToolSession::for_delegate("r1", "writer", "p1", 2, 6), "kind=delegate"});
  rows.push_back({ToolSession(ToolRunScope{ToolRunScope::PlanStep{"p1", 3}}, 10), "kind=plan_step"});
  for (auto& row : rows) {
    EXPECT_EQ(row.session.turns, 0u);
    EXPECT_TRUE(row.session.records.empty());
    ::testing::internal::CaptureStderr();
    row.session.log_session_end();
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(row.line), std::string::npos) << out;
  }
  EXPECT_EQ(ToolSession::for_test().max_turns, 8u);
  EXPECT_EQ(rows[2].session.max_turns, 6u);
  const auto& delegated = std::get<ToolRunScope::DelegatedStep>(rows[2].session.scope.value);
  EXPECT_EQ(delegated.delegate_role, "writer");
  EXPECT_EQ(delegated.step_index, 2u);

  ToolSession session = ToolSession::for_rag("r2", "rag_oai_recover", 4);
  session.begin_round();
  session.record_ok(session.precheck_raw("a", "{}"), "abcde", std::nullopt);
  session.record_input_tokens(77, std::nullopt);
  ::testing::internal::CaptureStderr();
  session.log_session_end();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[tool_runtime] session_end kind=rag_oai_recover turns=1 records=1 last_input_tokens=77 "
            "result_tokens_total=2\n");
}

}  // namespace
}  // namespace kyv::tool_runtime_core
