#include "tool_runtime_core/reliability.h"

#include <gtest/gtest.h>

#include "tool_runtime_core/policy_trace.h"

namespace kyv::tool_runtime_core {
namespace {

using Kind = ToolCallRejection;

struct Fixture {
  SortedJson fw = SortedJson::parse(R"({"type":"object","required":["p","c"],
      "properties":{"p":{"type":"string"},"c":{"type":"string"},"ap":{"type":"boolean"}}})");
  SortedJson search = SortedJson::parse(R"({"type":"object","required":["q"],
      "properties":{"q":{"type":"string"},"limit":{"type":"integer"},"tags":{"type":"array"},
      "opts":{"type":"object"},"steps":{"type":"string"},"kind":{"type":["string","null"]},"any":{"type":"uuid"}}})");
  SortedJson counter = SortedJson::parse(R"({"required":["n","on"],"properties":{"n":{"type":"number"}}})");
  std::vector<OfferedTool> offered{{"Fw", &fw}, {"search", &search}, {"counter", &counter}, {"free", nullptr}};
};

TEST(ArgumentGate, ValidationTable) {
  Fixture f;
  struct Row {
    const char* name;
    const char* arguments;
    std::variant<const char*, Kind> expected;  // normalised JSON or the rejection
  };
  const std::vector<Row> rows = {
      {"Fw", R"({"p":"a.md","c":"x"})", R"({"c":"x","p":"a.md"})"},
      {"fw", R"({"p":"a.md","c":"x"})", R"({"c":"x","p":"a.md"})"},
      {" fW\t", R"({"p":"a.md","c":"x"})", R"({"c":"x","p":"a.md"})"},
      {"FW2", "{}", Kind::UnknownTool},
      {"Search", R"({"q":"x"})", Kind::UnknownTool},
      {" search", R"({"q":"x"})", Kind::UnknownTool},
      {"search", "   ", Kind::EmptyArgsSuspect},
      {"free", "   ", "{}"},
      {"free", R"({"_raw":[1,2]})", Kind::MalformedToolCall},
      {"search", "[1,2]", Kind::MalformedToolCall},
      {"search", "not json", Kind::MalformedToolCall},
      {"Fw", R"({"file_path":"a.md","body":"正文"})", R"({"body":"正文","c":"正文","file_path":"a.md","p":"a.md"})"},
      {"Fw", R"({"path":"1.md","file_path":"2.md","filePath":"3.md","text":"t","append":true})",
       R"({"ap":true,"append":true,"c":"t","filePath":"3.md","file_path":"2.md","p":"1.md","path":"1.md","text":"t"})"},
      {"Fw", R"({"file_path":"a.md"})", Kind::InvalidArgs},
      {"search", R"({"q":"   "})", Kind::InvalidArgs},
      {"search", R"({"q":null})", Kind::InvalidArgs},
      {"search", R"({"limit":1})", Kind::InvalidArgs},
      {"counter", R"({"n":0,"on":false})", R"({"n":0,"on":false})"},
      {"counter", R"({"n":[],"on":true})", Kind::InvalidArgs},
      {"search", R"({"q":"x","tags":" [1,2] "})", R"({"q":"x","tags":[1,2]})"},
      {"search", R"({"q":"x","tags":"[1,2"})", Kind::InvalidArgs},
      {"search", R"({"q":"x","opts":"{\"a\":1}"})", R"({"opts":{"a":1},"q":"x"})"},
      {"search", R"({"q":"x","opts":"[1]"})", Kind::InvalidArgs},
      {"search", R"({"q":"x","limit":2.0})", Kind::InvalidArgs},
      {"search", R"({"q":"x","limit":-3})", R"({"limit":-3,"q":"x"})"},
      {"search", R"({"q":"x","steps":["a","b"]})", R"({"q":"x","steps":["a","b"]})"},
      {"search", R"({"q":"x","steps":{"a":1}})", Kind::InvalidArgs},
      {"search", R"({"q":"x","kind":5,"any":[1],"extra":{}})", R"({"any":[1],"extra":{},"kind":5,"q":"x"})"},
      {"free", R"({"z":1,"a":"b"})", R"({"a":"b","z":1})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.arguments);
    const auto got = validate_tool_call_arguments(row.name, row.arguments, f.offered);
    if (const auto* json = std::get_if<const char*>(&row.expected)) {
      ASSERT_TRUE(got.has_value()) << rejection_code(got.error());
      EXPECT_EQ(got->dump(), SortedJson::parse(*json).dump());
    } else {
      ASSERT_FALSE(got.has_value()) << got->dump();
      EXPECT_EQ(got.error(), std::get<Kind>(row.expected));
    }
  }
}

TEST(ArgumentGate, DecisionTexts) {
  Fixture f;
  auto text_of = [&](std::string_view name, std::string_view args, std::span<const OfferedTool> offered) {
    auto decision = gate_tool_call(name, args, offered);
    EXPECT_TRUE(std::holds_alternative<GateRejected>(decision));
    return std::get<GateRejected>(decision).text;
  };
  EXPECT_EQ(text_of("shell", "{}", f.offered),
            "（tool_call_reliability: 工具 `shell` 不在本回合白名单内。允许：Fw, search, counter, free）");
  EXPECT_EQ(text_of("shell", "{}", {}), "（tool_call_reliability: 工具 `shell` 不在本回合白名单内。允许：（无））");
  EXPECT_EQ(text_of("free", "1", f.offered), "（tool_call_reliability: 工具 `free` 的参数不是合法 JSON object，请修正后重试）");
  EXPECT_EQ(text_of("search", R"({"q":1})", f.offered),
            "（tool_call_reliability: 工具 `search` 缺少必填参数或参数类型不符，请对照本轮 schema 修正）");
  EXPECT_EQ(text_of("search", "", f.offered), "（tool_call_reliability: 工具 `search` 收到空参数 {}，但该工具有必填字段）");

  auto passed = gate_tool_call("fw", R"({"path":"a","content":"b"})", f.offered);
  ASSERT_TRUE(std::holds_alternative<GatePassed>(passed));
  EXPECT_EQ(std::get<GatePassed>(passed).arguments.dump(), R"({"c":"b","content":"b","p":"a","path":"a"})");
}

TEST(ArgumentGate, PromoteAliasLeavesEmptyAndCompleteObjectsAlone) {
  static constexpr std::string_view kAliases[] = {"path", "file_path"};
  SortedJson empty = SortedJson::object();
  promote_alias(empty, "p", kAliases);
  EXPECT_EQ(empty.dump(), "{}");
  SortedJson has = SortedJson::parse(R"({"p":"keep","path":"other"})");
  promote_alias(has, "p", kAliases);
  EXPECT_EQ(has.dump(), R"({"p":"keep","path":"other"})");
  SortedJson none = SortedJson::parse(R"({"x":1})");
  promote_alias(none, "p", kAliases);
  EXPECT_EQ(none.dump(), R"({"x":1})");
}

TEST(ArgumentGate, JsonTypeTest) {
  struct Row {
    const char* value;
    const char* type;
    bool matches;
  };
  const std::vector<Row> rows = {
      {"null", "null", true},       {"0", "null", false},        {"true", "boolean", true},
      {"1", "boolean", false},      {"\"1\"", "string", true},   {"1", "string", false},
      {"1.5", "number", true},      {"-3", "number", true},      {"-3", "integer", true},
      {"7", "integer", true},       {"2.0", "integer", false},   {"[]", "array", true},
      {"{}", "array", false},       {"{}", "object", true},      {"[]", "object", false},
      {"[]", "whatever", true},     {"null", "Integer", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(value_matches_json_type(SortedJson::parse(row.value), row.type), row.matches)
        << row.value << " as " << row.type;
  }
}

TEST(ReliabilityNudges, Texts) {
  const std::vector<std::string_view> called = {"Fw", "web_search"};
  const std::vector<std::string_view> allowed = {"Fk", "Im"};
  EXPECT_EQ(user_nudge_unknown_tools_summary(called), "Fw, web_search");
  EXPECT_EQ(user_nudge_unknown_tools_summary({}), "");
  EXPECT_EQ(user_nudge_text_tool_calls_blocked(called, allowed),
            "你刚才以 markdown JSON 形式调用了 [Fw, web_search]，但这些工具不在本步白名单内。本步只允许这些工具：Fk, Im。"
            "请用真正的 OpenAI tool_calls 协议（function calling）来调用允许的工具完成本步目标——比如本步若需把章节正文落库，"
            "就必须真正调 Fw 工具；不要再写 ```json 代码块、不要把章节正文直接当成最终回复输出（那样不会落库，本步会被判失败）。");
  EXPECT_EQ(user_nudge_text_tool_calls_blocked(called, {}),
            "你刚才以 markdown JSON 形式调用了 [Fw, web_search]，但本步没有任何可用工具。请直接输出 markdown 正文作为最终答案，"
            "不要再写任何 {\"name\":...} 形式的 JSON。");
}

TEST(PolicyRecords, ScopesAndRecords) {
  struct Row {
    const char* name;
    std::optional<std::string_view> scope;
  };
  const std::vector<Row> rows = {
      {"Io", "outbound_gate"},         {"If", "outbound_gate"},          {"Ic", std::nullopt},
      {"Fw", "filesystem_scope"},      {"fw", std::nullopt},             {"fs_create_dir", "filesystem_scope"},
      {"fs_read", std::nullopt},       {"Sh", "runtime_tool_enabled"},   {"scheduler_list_jobs", "runtime_tool_enabled"},
      {"scheduler", std::nullopt},     {"Wb", "network_scope"},          {"web_search", "network_scope"},
      {"visit_page", std::nullopt},    {"Mp", "memory_scope"},           {"write_concept_relation", "memory_scope"},
      {"entity_search", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(dangerous_tool_scope_policy(row.name), row.scope) << row.name;

  using R = std::vector<PolicyRecord>;
  EXPECT_EQ(allow_policy_records("web_search"),
            (R{{"role_tool_allowlist", "allow", std::nullopt},
               {"schema_validation", "allow", std::nullopt},
               {"network_scope", "allow", std::nullopt}}));
  EXPECT_EQ(allow_policy_records("visit_page").size(), 2u);
  EXPECT_EQ(rejection_policy_records(ToolCallRejection::UnknownTool),
            (R{{"role_tool_allowlist", "deny", "unknown_tool"}}));
  EXPECT_EQ(rejection_policy_records(ToolCallRejection::EmptyArgsSuspect),
            (R{{"role_tool_allowlist", "allow", "empty_args_suspect"},
               {"schema_validation", "reject_and_nudge", "empty_args_suspect"}}));
  EXPECT_EQ(duplicate_policy_record(),
            (PolicyRecord{"duplicate_consecutive", "reject_and_nudge", "duplicate_consecutive"}));
}

}  // namespace
}  // namespace kyv::tool_runtime_core
