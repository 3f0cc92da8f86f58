// The token rule and text measures behind every profile budget.
#include <gtest/gtest.h>

#include "profile_store/profile_store.h"

namespace kyv::profile_store {
namespace {

TEST(EstimateTokens, CountsQuarterAsciiWholeOtherFreeWhitespace) {
  const struct {
    std::string text;
    uint64_t tokens;
  } cases[] = {
      {"", 0},        {"abcd", 1},         {"abcde", 2},   {"机", 1},
      {"a b\nc\td", 1}, {" \u3000\u00a0", 0}, {"机器 a", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_tokens(c.text), c.tokens) << c.text;
}

TEST(TruncateToTokens, StopsBeforeTheCharacterOverBudgetAndTrims) {
  const struct {
    std::string text;
    uint64_t budget;
    std::string kept;
  } cases[] = {
      {"  abcd efgh ijkl  ", 2, "abcd efgh"},  // white space is free and trimmed
      {"机器学习", 2, "机器"},
      {"机 器学习", 2, "机 器"},
      {"ab", 0, ""},
      {"abc机", 1, "abc"},  // the ideograph would take 7 units over 4
      {"短", std::numeric_limits<uint64_t>::max(), "短"},  // the product saturates
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_to_tokens(c.text, c.budget), c.kept) << c.text;
}

TEST(StripRelativeTimeMarkers, RemovesEveryMarkerInOrderThenEdgePunctuation) {
  const struct {
    std::string text;
    std::string stripped;
  } cases[] = {
      {"大后天交付", "交付"},              // "大后天" goes before "后天" is looked for
      {"目前：", ""},
      {"，今天今天完成了初稿。", "完成了初稿"},
      {"下周 的计划，", "的计划"},
      {"周报", "周报"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_relative_time_markers(c.text), c.stripped) << c.text;
}

TEST(NormalizeSection, SplitsStripsAndDropsExcludedSegments) {
  const BodyKeySet none;
  EXPECT_EQ(normalize_section_text_excluding("我们明天开会；今天完成了初稿", 333, none, none),
            "我们开会；完成了初稿");
  EXPECT_EQ(normalize_section_text_excluding(" a \n\n目前：\n b；b ", 333, none, none), "a；b；b")
      << "empty segments go, repeated ones stay";
  // Exact keys ignore punctuation, spacing and case.
  EXPECT_EQ(normalize_section_text_excluding("Weekly Report!\n其他", 333, {"weeklyreport"}, none), "其他");
  // Containment: a member of two or more characters drops any segment holding it.
  EXPECT_EQ(normalize_section_text_excluding("推进周报系统上线；客户拜访", 333, none, {"周报系统", "客"}),
            "客户拜访");
  // The cut comes before segments are examined: nothing past it survives.
  EXPECT_EQ(normalize_section_text_excluding("甲乙；丙丁", 4, {"甲乙"}, none), "丙");
}

TEST(BodyKey, KeepsLowerCasedLettersAndDigits) {
  EXPECT_EQ(body_key("  Ab-C 1，机器！ "), "abc1机器");
  EXPECT_EQ(body_key("。，!"), "");
}

}  // namespace
}  // namespace kyv::profile_store

namespace kyv::user_understanding {
namespace {

TEST(RelevanceTokens, AsciiWordsAndIdeographPairs) {
  EXPECT_EQ(relevance_tokens("Rust a 机器学习x机"), (std::set<std::string>{"rust", "机器", "器学", "学习"}));
  EXPECT_TRUE(relevance_tokens("a 机 b").empty());
}

TEST(UnderstandingRelevanceScore, PhraseAndSharedTokens) {
  const struct {
    std::string question;
    std::string text;
    uint64_t score;
  } cases[] = {
      {"机器学习", "我在学习机器", 10},
      {"机器学习", "机器学习很重要", 45},
      {"机", "机器", 0},            // one character: no phrase score, no tokens
      {"a", "abc", 0},
      {"", "机器", 0},
      {"周报 系统", "周报系统", 30 + 15},  // spaces vanish before tokens are made
      {"Rust", "I like RUST.", 30},  // the text is one run "ilikerust": no shared token,
  };
  for (const auto& c : cases)
    EXPECT_EQ(understanding_relevance_score(c.question, c.text), c.score) << c.question << " / " << c.text;
}

}  // namespace
}  // namespace kyv::user_understanding
