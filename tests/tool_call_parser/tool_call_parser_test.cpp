#include "tool_call_parser/tool_call_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "support/temp_env.h"
#include "tool_call_parser/tool_call_pipeline.h"

namespace kyv::tool_call_parser {
namespace {

using Source = TextToolCallSource;

struct Expected {
  std::string name;
  std::string arguments;  // JSON text
  Source source;
};

struct Case {
  std::string label;
  std::string text;
  std::vector<Expected> calls;
};

std::string_view source_name(Source source) {
  switch (source) {
    case Source::ToolCallTag:
      return "ToolCallTag";
    case Source::FencedJson:
      return "FencedJson";
    case Source::InlineJson:
      return "InlineJson";
    case Source::ToolCallsBracket:
      return "ToolCallsBracket";
    case Source::Dsml:
      return "Dsml";
  }
  return "?";
}

std::string describe(const std::vector<SourcedToolCall>& calls) {
  std::string out;
  for (const auto& [call, source] : calls) {
    out += call.name + " " + call.arguments.dump() + " " + std::string(source_name(source)) + "\n";
  }
  return out;
}

void expect_calls(const Case& c) {
  SCOPED_TRACE(c.label);
  const auto got = parse_text_tool_calls_with_sources(c.text);
  ASSERT_EQ(got.size(), c.calls.size()) << describe(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first.name, c.calls[i].name) << i;
    EXPECT_TRUE(json_equal(got[i].first.arguments, SortedJson::parse(c.calls[i].arguments)))
        << i << ": " << got[i].first.arguments.dump();
    EXPECT_EQ(got[i].second, c.calls[i].source) << i;
  }
}

class BareJsonSwitch {
 public:
  explicit BareJsonSwitch(std::optional<std::string> value) { env_.set(kBareJsonSwitch, value); }

 private:
  testing::TempEnv env_;
};

const std::string F = "```";

// Every form, with the switch unset (the default).
TEST(TextToolCallParser, FormsTable) {
  BareJsonSwitch off(std::nullopt);
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"prose", "普通的回答，没有任何工具调用。{\"a\": 1}", {}},
      {"tag json",
       "我来搜索一下。<tool_call>\n{\"name\": \"search\", \"arguments\": {\"q\": \"x\"}}\n</tool_call>稍等。",
       {{"search", R"({"q":"x"})", Source::ToolCallTag}}},
      {"two tags in order",
       "先<tool_call>{\"name\":\"b\"}</tool_call>再<tool_call>{\"name\":\"a\",\"arguments\":{\"k\":1}}</tool_call>",
       {{"b", "{}", Source::ToolCallTag}, {"a", R"({"k":1})", Source::ToolCallTag}}},
      {"same tag twice", "<tool_call>{\"name\":\"a\"}</tool_call>中<tool_call>{\"name\":\"a\"}</tool_call>",
       {{"a", "{}", Source::ToolCallTag}}},
      {"null and string arguments kept",
       "<tool_call>{\"name\":\"x\",\"arguments\":null}</tool_call><tool_call>{\"name\":\"y\",\"arguments\":\"{\\\"q\\\":1}\"}</tool_call>",
       {{"x", "null", Source::ToolCallTag}, {"y", R"("{\"q\":1}")", Source::ToolCallTag}}},
      {"empty name in a tag is taken", "<tool_call>{\"name\":\"\",\"arguments\":{}}</tool_call>",
       {{"", "{}", Source::ToolCallTag}}},
      {"cut-off array repaired", "调用：<tool_call>{\"name\": \"a\", \"arguments\": {\"q\": [1, 2</tool_call>",
       {{"a", R"({"q":[1,2]})", Source::ToolCallTag}}},
      {"object inside array not repaired", "<tool_call>{\"a\": [{\"b\": 1</tool_call>", {}},
      {"name= before the value", "<tool_call>{\"name=\"search\", \"arguments\": {}}</tool_call>",
       {{"search", "{}", Source::ToolCallTag}}},
      {"single key object", "<tool_call>{\"web_search\": {\"q\": \"x\"}}</tool_call>",
       {{"web_search", R"({"q":"x"})", Source::ToolCallTag}}},
      {"single key with a text value", "<tool_call>{\"web_search\": \"x\"}</tool_call>",
       {{"web_search", "{}", Source::ToolCallTag}}},
      {"single key with a hyphen", "<tool_call>{\"web-search\": {}}</tool_call>", {}},
      {"function tags",
       "好的。<tool_call>\n<function=get_weather>\n<parameter=city>\nBeijing\n</parameter>\n"
       "<parameter=days>\n3\n</parameter>\n</function>\n</tool_call>",
       {{"get_weather", R"({"city":"Beijing","days":3})", Source::ToolCallTag}}},
      {"function tags with name= and quotes",
       "<tool_call><function name=\"get_weather\"><parameter name='city'>北京</parameter>"
       "<parameter name=\"days\">3</parameter></function></tool_call>",
       {{"get_weather", R"({"city":"北京","days":3})", Source::ToolCallTag}}},
      {"function tag with a slash", "<tool_call><function=ping/></tool_call>", {{"ping", "{}", Source::ToolCallTag}}},
      {"parameter named arguments",
       "<tool_call><function=f><parameter=arguments>{\"a\": [1]}</parameter><parameter=x>1</parameter></function></tool_call>",
       {{"f", R"({"a":[1]})", Source::ToolCallTag}}},
      {"parameter value runs to the next closing tag",
       "<tool_call><function=f><parameter=a>1<parameter=b>2</parameter></function></tool_call>",
       {{"f", R"({"a":"1<parameter=b>2"})", Source::ToolCallTag}}},
      {"unclosed parameter dropped",
       "<tool_call><function=f><parameter=a>1</parameter><parameter=b>2</function></tool_call>",
       {{"f", R"({"a":1})", Source::ToolCallTag}}},
      {"unterminated tag", "<tool_call>{\"name\": \"search\", \"arguments\": {\"q\": \"x\"}}", {}},
      {"nested tags", "<tool_call><tool_call>{\"name\":\"a\"}</tool_call></tool_call>", {}},
      {"bracket array",
       "调用两个工具：[TOOL_CALLS][{\"name\":\"a\",\"arguments\":{\"x\":1},\"id\":\"c1\"},{\"name\":\"b\"}][/TOOL_CALLS]完成",
       {{"a", R"({"x":1})", Source::ToolCallsBracket}, {"b", "{}", Source::ToolCallsBracket}}},
      {"bracket single object", "说明[TOOL_CALLS] {\"name\":\"a\"} [/TOOL_CALLS]",
       {{"a", "{}", Source::ToolCallsBracket}}},
      {"bracket needs strict JSON", "[TOOL_CALLS]{\"name\":\"a\",}[/TOOL_CALLS]", {}},
      {"dsml long bars",
       "我查一下天气。\n<｜DSML｜function_calls>\n<｜DSML｜invoke name=\"get_weather\">\n"
       "<｜DSML｜parameter name=\"city\" string=\"true\">北京</｜DSML｜parameter>\n"
       "<｜DSML｜parameter name=\"days\" string=\"true\">5</｜DSML｜parameter>\n"
       "<｜DSML｜parameter name=\"n\" string=\"false\">5</｜DSML｜parameter>\n"
       "</｜DSML｜invoke>\n</｜DSML｜function_calls>",
       {{"get_weather", R"({"city":"北京","days":"5","n":5})", Source::Dsml}}},
      {"dsml ascii bars",
       "先查<|DSML|invoke name=\"a\"><|DSML|parameter name=\"k\">[1]</|DSML|parameter></|DSML|invoke>再查"
       "<| DSML |invoke name='b'><| DSML |parameter name=\"v\" string='true'>7</| DSML |parameter></| DSML |invoke>",
       {{"a", R"({"k":[1]})", Source::Dsml}, {"b", R"({"v":"7"})", Source::Dsml}}},
      {"invalid UTF-8 from raw text decoded lossily",
       "<tool_call><function=a\xff><parameter=k\xfe>v\xff</parameter></function></tool_call>"
       "<｜DSML｜invoke name=\"b\xff\"><｜DSML｜parameter name=\"s\" string=\"true\">\xc3</｜DSML｜parameter></｜DSML｜invoke>",
       {{"a\uFFFD", R"({"k\uFFFD":"v\uFFFD"})", Source::ToolCallTag}, {"b\uFFFD", R"({"s":"\uFFFD"})", Source::Dsml}}},
      {"dsml unclosed invoke reads to the end", "<｜DSML｜invoke name=\"a\">\n<｜DSML｜parameter name=\"k\">值",
       {{"a", R"({"k":"值"})", Source::Dsml}}},
      {"fence without label", "结果如下：\n" + F + "\n{\"name\": \"a\", \"arguments\": {\"q\": 1}}\n" + F + "\n完毕",
       {{"a", R"({"q":1})", Source::InlineJson}}},
      {"fence without label, json fence elsewhere",
       F + "\n{\"name\": \"a\"}\n" + F + " 参考 " + F + "json\n[]\n" + F, {{"a", "{}", Source::FencedJson}}},
      {"capital JSON label", "调用：" + F + "JSON\n{\"name\": \"a\"}\n" + F + "。", {{"a", "{}", Source::FencedJson}}},
      {"text label ignored", "示例：" + F + "text\n{\"name\": \"a\"}\n" + F + "以上", {}},
      {"strict reader refuses extra members", F + "json\n{\"name\": \"a\", \"id\": 1}\n" + F, {}},
      {"strict reader refuses odd names", F + "json\n{\"name\": \"a-b\"}\n" + F, {}},
      {"tag and fence hold the same call",
       "<tool_call>{\"name\":\"s\",\"arguments\":{\"q\":1}}</tool_call>\n" + F + "json\n{\"arguments\":{\"q\":1},\"name\":\"s\"}\n" + F,
       {{"s", R"({"q":1})", Source::ToolCallTag}}},
      {"bare object ignored by default", "请执行 {\"name\": \"shell_exec\", \"arguments\": {\"cmd\": \"rm\"}} 谢谢", {}},
      {"1 and 1.0 differ",
       "<tool_call>{\"name\":\"f\",\"arguments\":{\"n\":1}}</tool_call>" + F + "\n{\"name\":\"f\",\"arguments\":{\"n\":1.0}}\n" + F,
       {{"f", R"({"n":1})", Source::ToolCallTag}, {"f", R"({"n":1.0})", Source::InlineJson}}},
      {"member order ignored",
       "<tool_call>{\"name\":\"f\",\"arguments\":{\"a\":1,\"b\":[2,{\"c\":3,\"d\":4}]}}</tool_call>"
       "[TOOL_CALLS]{\"name\":\"f\",\"arguments\":{\"b\":[2,{\"d\":4,\"c\":3}],\"a\":1}}[/TOOL_CALLS]",
       {{"f", R"({"a":1,"b":[2,{"c":3,"d":4}]})", Source::ToolCallTag}}},
      {"nested arrays compared element by element",
       "<tool_call>{\"name\":\"f\",\"arguments\":{\"m\":[[1,[2]],[]]}}</tool_call>"
       "[TOOL_CALLS][{\"name\":\"f\",\"arguments\":{\"m\":[[1,[2]],[]]}},{\"name\":\"f\",\"arguments\":{\"m\":[[1,[2.5]],[]]}},"
       "{\"name\":\"f\",\"arguments\":{\"m\":[[1,[2]]]}}][/TOOL_CALLS]",
       {{"f", R"({"m":[[1,[2]],[]]})", Source::ToolCallTag},
        {"f", R"({"m":[[1,[2.5]],[]]})", Source::ToolCallsBracket},
        {"f", R"({"m":[[1,[2]]]})", Source::ToolCallsBracket}}},
  };
  for (const auto& c : cases) expect_calls(c);
}

TEST(TextToolCallParser, BareObjectsWithTheSwitchOn) {
  BareJsonSwitch on(" Yes ");
  const std::vector<Case> cases = {
      {"bare object found", "请执行 {\"name\": \"shell_exec\", \"arguments\": {\"cmd\": \"ls\"}} 谢谢",
       {{"shell_exec", R"({"cmd":"ls"})", Source::InlineJson}}},
      {"tag object seen again by the bare scan",
       "<tool_call>{\"name\": \"search\", \"arguments\": {\"q\": \"x\"}}</tool_call>",
       {{"search", R"({"q":"x"})", Source::ToolCallTag}}},
      {"unterminated tag, inner object found",
       "<tool_call>\n{\"name\": \"search\", \"arguments\": {\"q\": \"}\"}}", {{"search", R"({"q":"}"})", Source::InlineJson}}},
      {"braces inside strings", "x {\n \"name\":\"a\",\"arguments\":{\"s\":\"{{\\\"}\"}} y",
       {{"a", R"({"s":"{{\"}"})", Source::InlineJson}}},
      {"fenced text block not scanned", F + "text\n{\"name\": \"a\"}\n" + F + " {\"name\": \"b\"}",
       {{"b", "{}", Source::InlineJson}}},
      {"json fence anywhere makes bare objects FencedJson", "{\"name\": \"b\"} " + F + "json\n1\n" + F,
       {{"b", "{}", Source::FencedJson}}},
      {"object refused by the strict reader, inner one found",
       "{\"name\": \"a\", \"x\": {\"name\": \"b\"}}", {{"b", "{}", Source::InlineJson}}},
      {"never closed", "{\"name\": \"a\", \"arguments\": {", {}},
  };
  for (const auto& c : cases) expect_calls(c);

  BareJsonSwitch off("0");
  EXPECT_TRUE(parse_text_tool_calls("{\"name\": \"a\"}").empty());
}

TEST(TextToolCallParser, PairsKeepOrderAndDropSources) {
  BareJsonSwitch off(std::nullopt);
  const auto pairs = parse_text_tool_calls(
      "[TOOL_CALLS]{\"name\":\"b\"}[/TOOL_CALLS]<tool_call>{\"name\":\"a\",\"arguments\":{\"z\":1,\"y\":2}}</tool_call>");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "a");
  EXPECT_EQ(pairs[0].second.dump(), R"({"y":2,"z":1})");  // members sorted by key
  EXPECT_EQ(pairs[1].first, "b");
}

TEST(TextToolCallParser, BasicRepairAppendsBracketsBeforeBraces) {
  using parse_xml_tool_calls::parse_json_with_basic_repair;
  struct Row {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {" {\"a\": 1} ", R"({"a":1})"},
      {"[1, 2", std::nullopt},  // only objects are repaired
      {"{\"a\": {\"b\": [1", R"({"a":{"b":[1]}})"},
      {"{\"s\": \"[\"}", R"({"s":"["})"},          // already valid
      {"{\"s\": \"[\", \"t\": 1", std::nullopt},   // "]" counted in the string is appended and breaks it
      {"{\"a\": [{\"b\": 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto got = parse_json_with_basic_repair(row.text);
    ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.text;
    if (got) {
      EXPECT_EQ(got->dump(), *row.expected) << row.text;
    }
  }
}

TEST(TextToolCallParser, PushDedupEquality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* label;
    SortedJson a;
    SortedJson b;
    bool equal;
  };
  const std::vector<Row> rows = {
      {"unsigned vs float", SortedJson::parse("1"), SortedJson::parse("1.0"), false},
      {"unsigned vs signed", SortedJson(std::uint64_t{1}), SortedJson(std::int64_t{1}), false},
      {"floats numerically", SortedJson(0.0), SortedJson(-0.0), true},
      {"NaN", SortedJson(nan), SortedJson(nan), false},
      {"member order", SortedJson::parse(R"({"a":1,"b":2})"), SortedJson::parse(R"({"b":2,"a":1})"), true},
      {"nested arrays", SortedJson::parse("[[1,[2]],[]]"), SortedJson::parse("[[1,[2]],[]]"), true},
      {"array order", SortedJson::parse("[1,2]"), SortedJson::parse("[2,1]"), false},
      {"string vs number", SortedJson::parse(R"("1")"), SortedJson::parse("1"), false},
      {"null vs empty object", SortedJson(nullptr), SortedJson::object(), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(json_equal(row.a, row.b), row.equal);
    std::vector<SourcedToolCall> calls;
    push_dedup(calls, {"f", row.a}, Source::Dsml);
    push_dedup(calls, {"f", row.b}, Source::InlineJson);
    ASSERT_EQ(calls.size(), row.equal ? 1u : 2u);
    EXPECT_EQ(calls[0].second, Source::Dsml);
  }
  std::vector<SourcedToolCall> calls;
  push_dedup(calls, {"f", SortedJson::object()}, Source::Dsml);
  push_dedup(calls, {"g", SortedJson::object()}, Source::Dsml);
  EXPECT_EQ(calls.size(), 2u);
}

// Mutated answers of every form: the parser never throws, never loops, and
// never returns two equal calls.
TEST(TextToolCallParser, RandomMutationsStaySound) {
  const std::vector<std::string> fixtures = {
      "先看看。<tool_call>{\"name\": \"search\", \"arguments\": {\"q\": [1, {\"x\": \"}\"}]}}</tool_call>结束",
      "<tool_call>\n<function=get_weather>\n<parameter=city>\n北京\n</parameter>\n<parameter name=\"days\">3</parameter>\n</function>\n</tool_call>",
      "[TOOL_CALLS][{\"name\":\"a\",\"arguments\":{\"x\":1}},{\"name\":\"a\",\"arguments\":{\"x\":1.0}}][/TOOL_CALLS]",
      "<｜DSML｜invoke name=\"w\">\n<｜DSML｜parameter name=\"c\" string=\"true\">东京</｜DSML｜parameter>\n</｜DSML｜invoke>"
      "<|DSML|invoke name=\"v\"><|DSML|parameter name=\"n\">2</|DSML|parameter></|DSML|invoke>",
      F + "json\n{\"name\": \"a\", \"arguments\": {\"k\": \"v\"}}\n" + F + "\n{\"name\": \"b\"} 和 {\"name\": \"a\", \"arguments\": {\"k\": \"v\"}}",
      "<tool_call>{\"name=\"search\", \"arguments\": {\"q\": [\"中文\"</tool_call>{\"web_search\": {\"q\": 1}}",
  };
  const std::string alphabet = "{}[]\"\\:,<>/=|｜` \n\tname";
  std::mt19937 rng(20261217);
  for (const char* bare : {"0", "1"}) {
    BareJsonSwitch sw{std::string(bare)};
    for (int round = 0; round < 3000; ++round) {
      std::string text = fixtures[rng() % fixtures.size()];
      if (rng() % 4 == 0) text += fixtures[rng() % fixtures.size()];
      const int edits = 1 + static_cast<int>(rng() % 6);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 4) {
          case 0:
            text.erase(at, 1 + rng() % 8);
            break;
          case 1:
            text.insert(at, 1, alphabet[rng() % alphabet.size()]);
            break;
          case 2:
            text[at] = static_cast<char>(rng() % 256);
            break;
          default:
            text.insert(at, text.substr(rng() % text.size(), rng() % 24));
            break;
        }
      }
      std::vector<SourcedToolCall> calls;
      ASSERT_NO_THROW(calls = parse_text_tool_calls_with_sources(text)) << text;
      for (std::size_t i = 0; i < calls.size(); ++i) {
        for (std::size_t j = i + 1; j < calls.size(); ++j) {
          ASSERT_FALSE(calls[i].first.name == calls[j].first.name &&
                       json_equal(calls[i].first.arguments, calls[j].first.arguments))
              << text;
        }
      }
    }
  }
}

// The bare-object scan as the plain walk from every opening, for comparison
// with the parser's, which skips walks it knows cannot close.
std::vector<ParsedTextToolCall> reference_bare_scan(std::string_view text) {
  std::vector<ParsedTextToolCall> calls;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t k = i + 1;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\n')) ++k;
    if (text[i] != '{' || text.substr(k, 6) != "\"name\"") {
      ++i;
      continue;
    }
    std::size_t depth = 0, end = std::string_view::npos;
    bool in_string = false;
    for (k = i; k < text.size() && end == std::string_view::npos; ++k) {
      const char c = text[k];
      if (in_string) {
        if (c == '\\') ++k;
        else if (c == '"') in_string = false;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) end = k;
      } else if (c == '"') {
        in_string = true;
      }
    }
    std::optional<ParsedTextToolCall> call;
    if (end != std::string_view::npos) call = extract_name_arguments(text.substr(i, end + 1 - i));
    if (!call) {
      ++i;
      continue;
    }
    bool seen = false;
    for (const auto& c : calls) seen = seen || (c.name == call->name && json_equal(c.arguments, call->arguments));
    if (!seen) calls.push_back(*call);
    i = end + 1;
  }
  return calls;
}

TEST(TextToolCallParser, BareScanMatchesThePlainWalk) {
  BareJsonSwitch on("1");
  const std::vector<std::string> pieces = {"{", "}", "\"", "\\", " ", "x", ",", ":", "{\"name\": \"a\"",
                                           "\"arguments\": {", "{\"name\":\"b\"}", "\"s\"", "[1]", "中"};
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
    const auto expected = reference_bare_scan(text);
    const auto got = parse_text_tool_calls_with_sources(text);
    ASSERT_EQ(got.size(), expected.size()) << text;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].first.name, expected[k].name) << text;
      EXPECT_TRUE(json_equal(got[k].first.arguments, expected[k].arguments)) << text;
    }
  }
}

}  // namespace
}  // namespace kyv::tool_call_parser

namespace kyv::tool_call_pipeline {
namespace {

TEST(WhitelistFilter, SplitsByExactNameKeepingOrder) {
  const auto calls = [] {
    return std::vector<TextToolCall>{{"Fw", SortedJson::object()},
                                     {"fw", SortedJson::object()},
                                     {"web_search", SortedJson::parse(R"({"q":1})")},
                                     {"Fw", SortedJson::parse(R"({"p":"a"})")}};
  };
  const std::vector<std::string_view> whitelist = {"web_search", "Fw"};
  auto split = filter_text_tool_calls_by_whitelist(calls(), whitelist);
  ASSERT_EQ(split.allowed.size(), 3u);
  EXPECT_EQ(split.allowed[0].first, "Fw");
  EXPECT_EQ(split.allowed[1].first, "web_search");
  EXPECT_EQ(split.allowed[2].second.dump(), R"({"p":"a"})");
  ASSERT_EQ(split.refused.size(), 1u);
  EXPECT_EQ(split.refused[0].first, "fw");

  auto none = filter_text_tool_calls_by_whitelist(calls(), {});
  EXPECT_TRUE(none.allowed.empty());
  EXPECT_EQ(none.refused.size(), 4u);
}

}  // namespace
}  // namespace kyv::tool_call_pipeline
