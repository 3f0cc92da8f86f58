#include "tool_args/plan_steps.h"

#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

namespace kyv::agent::tools::plan {
namespace {

SortedJson j(std::string_view text) { return SortedJson::parse(text); }

Steps steps_of(std::string_view json_array) {
  SortedJson parsed = j(json_array);
  return Steps(parsed.begin(), parsed.end());
}

const std::string kHint =
    "推荐 DSL：`\"steps\": \"--- step 1\\nkind: ai\\nrole: writer\\ntools: Fw\\ngoal: 第一章…\\n--- step 2\\n...\"`。"
    "亦兼容 JSON 数组；若用数组请勿 stringify。goal 请用「」避免半角 `\"`。";

TEST(PlanStepsDsl, BlockFormWorkedExample) {
  const std::string text =
      "--- step 1\nkind: ai\nrole: researcher\ntools: Ws, Wv\ngoal: 收集近三年的行业数据，\n并整理成表格。\n"
      "--- step 2\nRole: writer\nreadStepIds: 1\nt: Fw\ngoal:\n根据第 1 步的结果撰写报告";
  auto steps = pf_parse_steps_dsl(text);
  ASSERT_TRUE(steps) << steps.error();
  EXPECT_EQ(*steps, steps_of(R"([
    {"stepIndex":1,"kind":"ai","role":"researcher","tools":["Ws","Wv"],"goal":"收集近三年的行业数据，\n并整理成表格。"},
    {"stepIndex":2,"kind":"ai","role":"writer","readStepIds":[1],"tools":["Fw"],"goal":"根据第 1 步的结果撰写报告"}])"));
  // Carriage returns before line feeds change nothing.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(pf_parse_steps_dsl(crlf), steps);
}

TEST(PlanStepsDsl, PipeFormWorkedExample) {
  auto steps = pf_parse_steps_dsl("1|ai|researcher|-|Ws,Wv|收集资料\n\n2|ai|writer|1, 2, x|Fw|撰写报告|附图表");
  ASSERT_TRUE(steps) << steps.error();
  EXPECT_EQ(*steps, steps_of(R"([
    {"stepIndex":1,"kind":"ai","role":"researcher","tools":["Ws","Wv"],"goal":"收集资料"},
    {"stepIndex":2,"kind":"ai","role":"writer","readStepIds":[1,2],"tools":["Fw"],"goal":"撰写报告|附图表"}])"));
}

TEST(PlanStepsDsl, FormsAndFieldRules) {
  struct Case {
    std::string text;
    std::string steps;
  };
  const std::vector<Case> cases = {
      // Recognised through "goal:" alone.
      {"kind: ai\ngoal: 总结本周工作", R"([{"kind":"ai","goal":"总结本周工作"}])"},
      {"GOAL: x", R"([{"kind":"ai","goal":"x"}])"},
      // Header numbers.
      {"--- Step 3 先做这个\ngoal: a", R"([{"stepIndex":3,"kind":"ai","goal":"a"}])"},
      {"---- 3\ngoal: a", R"([{"stepIndex":3,"kind":"ai","goal":"a"}])"},
      {"--- step3\ngoal: a", R"([{"kind":"ai","goal":"a"}])"},
      {"--- 步骤 3\ngoal: a", R"([{"kind":"ai","goal":"a"}])"},
      {"---\ngoal: a", R"([{"kind":"ai","goal":"a"}])"},
      {"--- step 2: 标题\ngoal: a", R"([{"kind":"ai","goal":"a"}])"},
      {"---\nstepIndex: 4\ngoal: a", R"([{"stepIndex":4,"kind":"ai","goal":"a"}])"},
      {"---\nstep: 5\ngoal: a", R"([{"stepIndex":5,"kind":"ai","goal":"a"}])"},
      {"---\nstepindex: x\nstep: 5\ngoal: a", R"([{"kind":"ai","goal":"a"}])"},
      {"--- step 1\nstepIndex: 4\ngoal: a", R"([{"stepIndex":1,"kind":"ai","goal":"a"}])"},
      {"---\nstep_index: 4\ngoal: a", R"([{"kind":"ai","goal":"a"}])"},
      // Fields: later values replace, "kind" beats "k", empty values store nothing.
      {"---\nkind: ai\nkind: tool\ngoal: a", R"([{"kind":"tool","goal":"a"}])"},
      {"---\nk: x\nKind: y\ngoal: a", R"([{"kind":"y","goal":"a"}])"},
      {"---\nkind:\nrole: -\ngoal: a", R"([{"kind":"ai","goal":"a"}])"},
      {"---\nread: 1,+2,-,3\ngoal: a", R"([{"kind":"ai","readStepIds":[1,2,3],"goal":"a"}])"},
      {"---\nreadStepIds: 1，2\ntools: Fw Fr, -, ,Ws\ngoal: a", R"([{"kind":"ai","tools":["Fw Fr","Ws"],"goal":"a"}])"},
      // Goal lines: blank lines are paragraph breaks, a colon line ends the goal.
      {"---\ngoal: a\n\nb\n注意: 保持简洁\nc", R"([{"kind":"ai","goal":"a\n\nb"}])"},
      {"---\ngoal: a\n注意：全角冒号不算\n", R"([{"kind":"ai","goal":"a\n注意：全角冒号不算"}])"},
      // Header-only preamble and doubled headers are harmless.
      {"---\n--- step 1\ngoal: a\n---\n---\n--- step 2\ngoal: b",
       R"([{"stepIndex":1,"kind":"ai","goal":"a"},{"stepIndex":2,"kind":"ai","goal":"b"}])"},
      // Pipe number forms.
      {"7|ai|-|-|-|g", R"([{"stepIndex":7,"kind":"ai","goal":"g"}])"},
      {"18446744073709551615|ai|r|-|-|g", R"([{"stepIndex":18446744073709551615,"kind":"ai","role":"r","goal":"g"}])"},
  };
  for (const Case& c : cases) {
    auto steps = pf_parse_steps_dsl(c.text);
    ASSERT_TRUE(steps) << c.text << ": " << steps.error();
    EXPECT_EQ(*steps, steps_of(c.steps)) << c.text;
  }
}

TEST(PlanStepsDsl, EveryErrorText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {" \n ", "steps DSL 为空"},
      {"[{}]", "looks like JSON array, not DSL"},
      {"index|kind|role|readStepIds|tools|goal\n1|ai|-|-|-|g",
       "无法识别 steps DSL：需 `--- step N` 块或 `index|kind|role|readStepIds|tools|goal` 管道行"},
      {"+7|ai|-|-|-|g", "无法识别 steps DSL：需 `--- step N` 块或 `index|kind|role|readStepIds|tools|goal` 管道行"},
      {"随便写点什么", "无法识别 steps DSL：需 `--- step N` 块或 `index|kind|role|readStepIds|tools|goal` 管道行"},
      {"2|ai|writer|-|Fw", "管道行 1 字段不足（需 stepIndex|kind|role|readStepIds|tools|goal）：2|ai|writer|-|Fw"},
      {"1|ai|-|-|-|g\n\n2|ai|w", "管道行 3 字段不足（需 stepIndex|kind|role|readStepIds|tools|goal）：2|ai|w"},
      {"1a |ai|w|-|-|g", "管道行 1 stepIndex 无效：1a "},
      {"1|ai|w|-|-|g\n2-|ai|w|-|-|g", "管道行 2 stepIndex 无效：2-"},
      {"18446744073709551616|ai|w|-|-|g", "管道行 1 stepIndex 无效：18446744073709551616"},
      {"1| |w|-|-|g", "管道行 1 kind 不能为空"},
      {"1|ai|w|-|-|  ", "管道行 1 goal 不能为空"},
      {"1|ai|w|-|-|a---b", "每步必须有 goal"},
      {"前言\n--- step 1\ngoal: a", "每步必须有 goal"},
      {"---\n----\n---", "steps DSL 块为空"},
      {"--- step 1\nkind: ai", "每步必须有 goal"},
  };
  for (const Case& c : cases) {
    auto steps = pf_parse_steps_dsl(c.text);
    ASSERT_FALSE(steps) << c.text;
    EXPECT_EQ(steps.error(), c.error) << c.text;
  }
}

TEST(PlanStepsFromArguments, ArraysTextsAndTheirErrors) {
  EXPECT_EQ(pf_steps_from_arguments(j(R"({"steps":[{"a":1},2]})")), steps_of(R"([{"a":1},2])"));
  EXPECT_EQ(pf_steps_from_arguments(j(R"({"steps":[]})")), Steps{});
  EXPECT_EQ(pf_steps_from_arguments(j(R"({"steps":" [{\"goal\":\"x\"}] "})")), steps_of(R"([{"goal":"x"}])"));
  EXPECT_EQ(pf_steps_from_arguments(j(R"({"steps":"goal: x"})")), steps_of(R"([{"kind":"ai","goal":"x"}])"));

  EXPECT_EQ(pf_steps_from_arguments(j(R"({"x":1})")).error(), "Pf 需要参数 steps（计划 DSL 字符串或 JSON 数组）。" + kHint);
  EXPECT_EQ(pf_steps_from_arguments(j(R"([1])")).error(), "Pf 需要参数 steps（计划 DSL 字符串或 JSON 数组）。" + kHint);
  for (const char* bad : {R"({"steps":5})", R"({"steps":null})", R"({"steps":{}})", R"({"steps":true})"})
    EXPECT_EQ(pf_steps_from_arguments(j(bad)).error(), "Pf 的 steps 须为计划 DSL 字符串或 JSON 数组。" + kHint) << bad;
  EXPECT_EQ(pf_steps_from_arguments(j(R"({"steps":"   "})")).error(),
            "Pf 的 steps 须为计划 DSL 字符串或 JSON 数组。解析失败：steps DSL 为空。" + kHint);
  const std::string broken = pf_steps_from_arguments(j(R"({"steps":"[{\"goal\":\"x\"}"})")).error();
  EXPECT_TRUE(broken.starts_with("Pf 的 steps 须为计划 DSL 字符串或 JSON 数组。解析失败：")) << broken;
  EXPECT_NE(broken.find("parse error"), std::string::npos) << broken;
  EXPECT_TRUE(broken.ends_with("。" + kHint)) << broken;
  // The recommendation's line breaks are backslash-n, not real ones.
  EXPECT_EQ(kHint.find('\n'), std::string::npos);
}

SortedJson random_value(std::mt19937& rng, int depth) {
  switch (rng() % (depth > 2 ? 5 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      return static_cast<std::int64_t>(rng()) - (1LL << 31);
    case 3:
      return std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 40));
    case 4:
      return fmt::format("s{}\n\"中{}", rng() % 100, rng() % 7);
    case 5: {
      SortedJson array = SortedJson::array();
      for (unsigned i = rng() % 4; i > 0; --i) array.push_back(random_value(rng, depth + 1));
      return array;
    }
    default: {
      SortedJson object = SortedJson::object();
      for (unsigned i = rng() % 4; i > 0; --i) object[fmt::format("k{}", rng() % 9)] = random_value(rng, depth + 1);
      return object;
    }
  }
}

TEST(PlanStepsFromArguments, AnArrayAndItsTextGiveTheSameSteps) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    SortedJson steps = SortedJson::array();
    for (unsigned i = rng() % 5; i > 0; --i) steps.push_back(random_value(rng, 0));
    auto direct = pf_steps_from_arguments(SortedJson{{"steps", steps}});
    auto text = pf_steps_from_arguments(SortedJson{{"steps", " \n\u3000" + steps.dump() + "\t "}});
    ASSERT_TRUE(direct && text) << steps.dump();
    EXPECT_EQ(*direct, *text) << steps.dump();
  }
}

TEST(PlanStepsDsl, RandomTextsAlwaysReturn) {
  std::mt19937 rng(11);
  const std::vector<std::string> pieces = {"---", "-", " step ", "1", "|", ":", "goal", "kind", "k", "\n", "\r",
                                           ",", "，", "中", "\u3000", "+", "readStepIds", "tools", " ", "\xff"};
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (unsigned n = rng() % 30; n > 0; --n) text += pieces[rng() % pieces.size()];
    (void)pf_parse_steps_dsl(text);
  }
}

TEST(ToolArgReaders, FirstUsableValue) {
  EXPECT_EQ(tool_arg_u64_first(j(R"({"step_index":null,"stepIndex":"3"})"), {"step_index", "stepIndex"}), 3u);
  EXPECT_EQ(tool_arg_u64_first(j(R"({"step_index":-1,"stepIndex":2})"), {"step_index", "stepIndex"}), 2u);
  EXPECT_EQ(tool_arg_u64_first(j(R"({"i":true})"), {"i"}), 1u);
  EXPECT_EQ(tool_arg_u64_first(j(R"({"i":"18446744073709551615"})"), {"i"}), 18446744073709551615ULL);
  EXPECT_EQ(tool_arg_u64_first(j(R"({"i":" +9 "})"), {"i"}), 9u);
  EXPECT_EQ(tool_arg_u64_first(j(R"({"i":2.9})"), {"i"}), 2u);
  EXPECT_EQ(tool_arg_u64_first(j(R"({"i":"x","step":[1]})"), {"i", "step"}), std::nullopt);
  EXPECT_EQ(tool_arg_u64_first(j(R"(5)"), {"i"}), std::nullopt);

  EXPECT_EQ(tool_arg_string_first(j(R"({"p":"","path":"a.md"})"), {"p", "path"}), "");
  EXPECT_EQ(tool_arg_string_first(j(R"({"p":7})"), {"p", "path"}), "7");
  EXPECT_EQ(tool_arg_string_first(j(R"({"p":1.5})"), {"p"}), "1.5");
  EXPECT_EQ(tool_arg_string_first(j(R"({"p":false})"), {"p"}), "false");
  EXPECT_EQ(tool_arg_string_first(j(R"({"p":[1],"path":"b"})"), {"p", "path"}), "b");
  EXPECT_EQ(tool_arg_string_first(j(R"({"p":null,"path":" c "})"), {"p", "path"}), " c ");
  EXPECT_EQ(tool_arg_string_first(j(R"({"x":"c"})"), {"p", "path"}), "");
}

}  // namespace
}  // namespace kyv::agent::tools::plan
