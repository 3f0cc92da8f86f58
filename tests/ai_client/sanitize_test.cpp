#include "ai_client/sanitize.h"

#include <gtest/gtest.h>

#include <random>

namespace kyv::ai_client {
namespace {

const std::string F = "```";

TEST(Sanitize, WholeTextRules) {
  struct Case {
    std::string text;
    bool streaming;
    std::string visible;
    std::string reasoning;
  };
  const std::vector<Case> cases = {
      {"Hi<think>plan</think> there", false, "Hi there", "plan"},
      {"<think>a</think>x<thinking>b</thinking>", false, "x", "b\n\na"},
      {"ok <think>abc", true, "ok ", "abc"},
      {"ok <think>abc", false, "ok ", ""},
      {F + "reasoning\nstep" + F + "Answer", false, "Answer", "step"},
      {"x" + F + "reasoning no line feed", false, "x", ""},
      {"abc</think>def", false, "abc</think>def", ""},
      {"Result <thi", true, "Result ", ""},
      {"Result <thi", false, "Result <thi", ""},
      {"x <", true, "x ", ""},
      {"code `", true, "code ", ""},
      // A removal that forms a new opener is handled in the next round.
      {"<thi<think>z</think>nk>q</think>end", false, "end", "z\n\nq"},
      // Nesting is not tracked: the first closer ends the block.
      {"<think>a<thinking>b</think>c</thinking>d", false, "", "b</think>c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_hidden_blocks_internal(c.text, c.streaming, false), c.visible) << c.text;
    EXPECT_EQ(extract_think_blocks_internal(c.text, c.streaming), c.reasoning) << c.text;
  }
}

TEST(Sanitize, CompleteAnswersAndStamps) {
  EXPECT_EQ(strip_think_blocks("  <think>x</think>  ok  "), "ok");
  EXPECT_EQ(sanitize_llm_output("  <think>x</think>  ok  "), "    ok  ");
  EXPECT_EQ(sanitize_llm_output("<think>t</think>【发送时间：10:00】 Hello"), "Hello");
  EXPECT_EQ(strip_leading_sent_at_lines("  plain"), "  plain");
  EXPECT_EQ(strip_leading_sent_at_lines(" 【发送时间：1】 【发送时间：2】\n x"), "x");
  EXPECT_EQ(strip_leading_sent_at_lines("【发送时间：open"), "");
}

std::vector<StreamingLlmOutputSanitizer::Delta> feed(StreamingLlmOutputSanitizer& s,
                                                    const std::vector<std::string>& chunks) {
  std::vector<StreamingLlmOutputSanitizer::Delta> out;
  for (const auto& c : chunks) out.push_back(s.push_content_chunk(c));
  return out;
}

TEST(StreamingSanitizer, ReasoningShownWhileOpenAndNotRepeatedWhenClosed) {
  StreamingLlmOutputSanitizer s;
  auto d = feed(s, {"<thi", "nk>r</th", "ink>ok"});
  EXPECT_EQ(d[0].visible, "");
  EXPECT_EQ(d[1].visible, "");
  EXPECT_EQ(d[2].visible, "ok");
  EXPECT_EQ(d[0].thinking, "");
  EXPECT_EQ(d[1].thinking, "r</th");
  EXPECT_EQ(d[2].thinking, "");
  EXPECT_EQ(s.thinking_full(), "r");
}

TEST(StreamingSanitizer, ToolMarkupHiddenWhileStreamingButKeptAtTheEnd) {
  StreamingLlmOutputSanitizer s(/*hide_tool_call_markup=*/true);
  std::string shown;
  for (auto chunk : {"Let me check.", "<tool", "_call>{\"a\":1}", "</tool_call>"}) shown += s.push_chunk(chunk);
  EXPECT_EQ(shown, "Let me check.");
  EXPECT_EQ(std::move(s).finish(), "Let me check.<tool_call>{\"a\":1}</tool_call>");
}

TEST(StreamingSanitizer, StampHiddenUntilClosed) {
  StreamingLlmOutputSanitizer s;
  auto d = feed(s, {"【发送时间：", "10:00】", " Hello"});
  EXPECT_EQ(d[0].visible + d[1].visible, "");
  EXPECT_EQ(d[2].visible, "Hello");
}

TEST(StreamingSanitizer, ApiReasoningJoinsBlockReasoning) {
  StreamingLlmOutputSanitizer s;
  EXPECT_EQ(s.push_reasoning_chunk("r1"), "r1");
  EXPECT_EQ(s.push_reasoning_chunk("r2"), "r2");
  s.push_content_chunk("<think>b</think>x");
  EXPECT_EQ(s.thinking_full(), "b\n\nr1r2");
}

// The rules applied to the whole content after every chunk: what the
// incremental sanitiser must reproduce byte for byte.
struct Reference {
  bool hide;
  std::string raw, visible, thinking;
  StreamingLlmOutputSanitizer::Delta push(const std::string& chunk) {
    raw += chunk;
    std::string v = strip_leading_sent_at_lines(strip_hidden_blocks_internal(raw, true, hide));
    std::string t = extract_think_blocks_internal(raw, true);
    StreamingLlmOutputSanitizer::Delta d;
    if (v.starts_with(visible)) d.visible = v.substr(visible.size());
    if (t.starts_with(thinking)) d.thinking = t.substr(thinking.size());
    visible = v;
    thinking = t;
    return d;
  }
};

std::vector<std::string> random_chunks(const std::string& text, std::mt19937& rng) {
  std::vector<std::string> out;
  std::uniform_int_distribution<size_t> len(1, 12);
  for (size_t at = 0; at < text.size();) {
    size_t n = std::min(len(rng), text.size() - at);
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

void expect_same_as_reference(const std::string& text, const std::vector<std::string>& chunks, bool hide) {
  StreamingLlmOutputSanitizer s(hide);
  Reference ref{hide, {}, {}, {}};
  for (size_t i = 0; i < chunks.size(); ++i) {
    auto got = s.push_content_chunk(chunks[i]);
    auto want = ref.push(chunks[i]);
    ASSERT_EQ(got.visible, want.visible) << "text: " << text << "\nchunk " << i;
    ASSERT_EQ(got.thinking, want.thinking) << "text: " << text << "\nchunk " << i;
  }
  EXPECT_EQ(s.emitted_visible(), ref.visible);
  EXPECT_EQ(s.thinking_full(), extract_think_blocks_internal(text, false));
  EXPECT_EQ(std::move(s).finish(), sanitize_llm_output(text));
}

TEST(StreamingSanitizer, SameDeltasAsWholeTextRulesOnFixtures) {
  const std::vector<std::string> fixtures = {
      "Plain answer with a < b and `code` and ``` fences ```python\nprint(1)\n``` done.",
      "<think>Let me plan this.\nStep 1.</think>\n\nHere is the answer: 42. " + std::string(300, 'x'),
      "【发送时间：2024-01-01 10:00】  Hello there <think>hidden</think> world",
      F + "reasoning\nfirst\n" + F + "Visible " + F + "think\nsecond" + F + " tail " + F + "thought no newline",
      "A<thinking>t1</thinking>B<think>k1</think>C<thinking>t2</thinking>D",
      "<think>a<thinking>b</think>c</thinking>d and more text after",
      "<thi<think>z</think>nk>q</think>end",
      "text <tool_call>{\"name\":\"x\"}</tool_call> more <function=a><parameter=b>1</parameter></function> end",
      "unclosed at the end <think>still thinking about it",
      "中文回答<think>推理过程</think>，继续输出中文内容。【发送时间：不在开头】",
      "   \n  <think>x</think>   after blanks",
  };
  std::mt19937 rng(7);
  for (const auto& text : fixtures) {
    for (int round = 0; round < 40; ++round) {
      expect_same_as_reference(text, random_chunks(text, rng), false);
      expect_same_as_reference(text, random_chunks(text, rng), true);
    }
  }
}

TEST(StreamingSanitizer, SameDeltasAsWholeTextRulesOnRandomMarkerSoup) {
  const std::vector<std::string> pieces = {
      "<think>", "</think>", "<thinking>", "</thinking>", F + "reasoning", F + "think", F + "thought", F, "\n",
      "<tool_call>", "</tool_call>", "<function", "<", "`", "a", "b c", "【发送时间：9】", "【发", "】", " ", "x>",
      "推理", "\u3000", "long reasoning text "};
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<size_t> count(1, 30);
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    for (size_t n = count(rng); n > 0; --n) text += pieces[pick(rng)];
    expect_same_as_reference(text, random_chunks(text, rng), round % 2 == 0);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kyv::ai_client
