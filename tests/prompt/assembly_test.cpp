// Joining the static system and the user context, the transcript lines of
// the session-reading tool, and the role routing section.
#include <gtest/gtest.h>

#include "prompt/agent_time.h"
#include "prompt/hooks.h"
#include "prompt/prompt_assembly.h"
#include "prompt/role_routing.h"
#include "support/temp_env.h"

namespace kyv {
namespace {

using prompt_assembly::kMediaRule;
using prompt_assembly::kRelativeDateRule;

TEST(PromptAssembly, StaticSystemJoin) {
  const std::string rule(kRelativeDateRule);
  const std::string media =
      "【最高优先级·多模态】只要用户消息带有 image_url / video_url，就按“已看到该媒体”来理解与作答。\n"
      "不要以“看不到本机视频/工具读不到本机路径”为由拒绝分析，也不要把知识库/工作区文档工具与本轮上传附件混为一谈。\n"
      "仅当你能确认本轮只有纯文本时，才可如实说明并引导检查上传；不要编造视频时长，不确定就直说。";
  struct Case {
    prompt_assembly::RagStaticSystemParts parts;
    std::string expected;
  };
  const Case cases[] = {
      {{.style = "", .skills = ""}, rule},
      {{.media_rule = kMediaRule, .style = " 风格 ", .skills = "\n\n技能\n\n  内层\n\n", .plan_roles = "  \n "},
       rule + "\n\n" + media + "\n\n风格\n\n技能\n\n  内层"},
      {{.style = "\t", .skills = "技能", .plan_roles = "角色表\n"}, rule + "\n\n技能\n\n角色表"},
      {{.relative_date_rule = "", .style = "", .skills = " S "}, "S"},
  };
  for (const auto& c : cases) EXPECT_EQ(prompt_assembly::assemble_rag_static_system(c.parts), c.expected);
}

TEST(PromptAssembly, UserContextKeepsTheFieldOrderAndEndsWithTheTime) {
  EXPECT_EQ(prompt_assembly::assemble_rag_session_user_context({.current_time = "\n 当前时间：x \n"}), "当前时间：x");

  const prompt_assembly::RagUserContextParts all{
      .channel_stamp = "1",         .outbound_thread_guidance = "2", .entity_fact_pack = "3", .ontology_block = "4",
      .session_memo = "5",          .profile_section = "6",          .person_roster = "7",    .person_detail = "8",
      .contact_roster = "9",        .collaboration_block = "10",     .pending_plan_notice = "11",
      .task_card = "12",            .choice_reply_rule = "13",       .turn_context = "14",    .current_time = "15"};
  EXPECT_EQ(prompt_assembly::assemble_rag_session_user_context(all),
            "1\n\n2\n\n3\n\n4\n\n5\n\n6\n\n7\n\n8\n\n9\n\n10\n\n11\n\n12\n\n13\n\n14\n\n15");

  const prompt_assembly::RagUserContextParts sparse{.channel_stamp = "  ",
                                                    .session_memo = "\n备忘\n\n第二段\n",
                                                    .person_roster = "",
                                                    .task_card = "任务",
                                                    .turn_context = " ",
                                                    .current_time = "时间"};
  EXPECT_EQ(prompt_assembly::assemble_rag_session_user_context(sparse), "备忘\n\n第二段\n\n任务\n\n时间");
}

TEST(PromptAssembly, TranscriptLines) {
  kyv::testing::TempEnv env;
  env.set("TZ", std::string("Asia/Shanghai"));
  auto msg = [](std::string role, std::string content, std::string created_at) {
    chat_store::ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    m.created_at = std::move(created_at);
    return m;
  };
  std::string long_text;
  for (int i = 0; i < 2000; ++i) long_text += "字";
  const std::vector<chat_store::ChatMessage> messages = {
      msg("user", "看图 [图片]", "1700000000000"),
      msg("assistant", "好的", "2026-03-05 09:07:00+0800"),
      msg("plan", "计划", "not a stamp"),
      msg("User", long_text + "尾", ""),
  };
  const auto lines = prompt_assembly::chat_transcript_lines(messages);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "【发送时间：2023-11-15 06:13（周三 · 本地时间 · Asia/Shanghai）】\n用户: 看图 <inline_image>");
  EXPECT_EQ(lines[1], "【发送时间：2026-03-05 09:07（周四 · 本地时间 · Asia/Shanghai）】\n助手: 好的");
  EXPECT_EQ(lines[2], "助手: 计划");
  EXPECT_EQ(lines[3], "助手: " + long_text);  // cut at 2000 characters, no marker
}

// ---- routing ------------------------------------------------------------------

const std::string kOpening =
    "题干即上下文，先复用再行动：用户已给出的 `snapshotId`/`sid`/`ref`、会话、路径、计数、关键词等，直接传入对应参数。"
    "题干明确要求工具或页面动作（如点击 ref、分角色步骤）时必须调用工具；缺必要参数才纯文本说明缺什么。";

// The built-in decision-priority text of the assistant.
std::string decision_priority_text() {
  const char* lines[] = {
      "## 决策优先级（总控）",
      "1. 能直接高质量回答则直接回答。",
      "2. 需要最新网页/外部信息：按 web-search/sogou 入口规则。",
      "3. 单线深检索（≥3 次读取、≥2 来源比对或长报告）→ `D`；简单搜索/单文件读取直接做。",
      "4. 多步依赖、跨角色或需要检查点：用本轮可用的计划/委派入口；向 `.md`/`.txt` 写正文的步骤标 `role: writer`。",
      "5. 知识库/历史事实调用当前轮知识与历史工具。",
      "6. 多轮检索/读网页/计划且暂无稳定正文时，可 in_app `Im` 一句占位（省略 `to`）；占位不算主要答复。",
      "",
      "## 工具后收尾",
      "工具调用已有可用结果时，用简短可见正文收束结论；仅有工具输出仍缺用户要的事实时，写清现状与下一步，忌停在工具结果上沉默。",
      "",
      "## 桌面会话内嵌配图",
      "优先用落库后的 Markdown `![](库相对路径)`。",
  };
  std::string out;
  for (const char* line : lines) out += (out.empty() ? "" : "\n") + std::string(line);
  return out;
}

class Routing : public ::testing::Test {
 protected:
  Routing() {
    prompt::update_hooks([](prompt::Hooks& h) {
      h.built_in_shared_prompt_text = [](std::string_view id) -> std::optional<std::string> {
        if (id == "shared/assistant-decision-priority") return "\n  " + decision_priority_text() + "\n\n";
        return std::nullopt;
      };
    });
  }
  ~Routing() override {
    prompt::update_hooks([](prompt::Hooks& h) { h = prompt::Hooks{}; });
  }
};

std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = text.find("\n\n", start)) != std::string::npos; start = p + 2) out.push_back(text.substr(start, p - start));
  out.push_back(text.substr(start));
  return out;
}

// The routing lines of a section ("- " lines after "【本角色路由】").
std::vector<std::string> routing_lines(const std::string& section) {
  std::vector<std::string> out;
  const size_t at = section.find("【本角色路由】\n");
  if (at == std::string::npos) return out;
  std::string rest = section.substr(at + std::string("【本角色路由】\n").size());
  size_t start = 0;
  for (size_t p; (p = rest.find('\n', start)) != std::string::npos; start = p + 1) out.push_back(rest.substr(start, p - start));
  out.push_back(rest.substr(start));
  return out;
}

TEST_F(Routing, AssistantParagraphs) {
  auto none = system_prompt_builder::build_role_tool_routing_section("assistant", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, kOpening + "\n\n" + decision_priority_text());

  auto with_tools = system_prompt_builder::build_role_tool_routing_section("assistant", {"Hd", "D", "Fw", "Pf"});
  ASSERT_TRUE(with_tools);
  const auto lines = routing_lines(*with_tools);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "- 聊天历史：查今天等多步——先 `Hl(tw=today,n=…)` 按「话题」标题选 `session_id`，再 `Hd(sid=…,n=…)` "
            "读正文；`Hc` 读当前会话。`Hl` 传 `n`，最近 N 条则 `n=N`（默认 10）；时间用 `tw=today|week|7d` 或 "
            "`sn`/`un`（UTC ISO）。`Hl` 只返元数据。");
  EXPECT_TRUE(lines[1].starts_with("- 大型综述/多章落库"));
  // With `Fw` the direct-write variant wins over the delegation one.
  EXPECT_TRUE(lines[2].starts_with("- 写库分流：资料库 `.md`/`.txt` 正文——有 `Fw` 直接写"));
  EXPECT_TRUE(with_tools->starts_with(kOpening + "\n\n## 决策优先级（总控）"));

  auto delegate_only = system_prompt_builder::build_role_tool_routing_section("assistant", {"D"});
  EXPECT_TRUE(routing_lines(*delegate_only).at(0).ends_with("未下发写文件短名会被拒绝。"));
}

TEST_F(Routing, RoleLinesTable) {
  struct Case {
    const char* role;
    std::vector<std::string> tools;
    std::vector<std::string> line_starts;  // empty: the opening rule alone
  };
  const Case cases[] = {
      {"Assistant", {"Hl", "Fw"}, {}},
      {"unknown", {"Hl", "Fw", "Tq"}, {}},
      {"writer", {"Fe", "Fr", "Fw"}, {"- 仅当用户明确要求修改现有文档时才用 `Fe`。", "- 材料不足", "- 长文定稿"}},
      {"writer", {"Pl", "Ws"}, {"- 材料不足", "- 长文或多章节正文先读取相关计划上下文"}},
      {"writer", {"Pf", "Pl", "Fk"}, {"- 长文或多章节正文先 `Pf` 拆子计划", "- 长文定稿"}},
      {"writer", {" Fr"}, {}},
      {"researcher", {"Wb"}, {}},
      {"researcher", {"Wa", "Wb", "Wx", "Hc"}, {"- 历史只作补充上下文", "- 网页会话：已用 `Wb` 取过快照后", "- 网页会话：要求点击"}},
      {"governance", {"Tq"}, {"- 技术卡", "- 治理写操作前先搜索现有对象。"}},
      {"governance", {"Ep", "Fm", "Fd"}, {"- 概念/人物：先 `Es` 查重。", "- 移动/重命名", "- 删除文件"}},
      {"governance", {"Es"}, {"- 治理写操作前先搜索现有对象。"}},
      {"summarizer", {"Ka", "Kr"}, {}},
      {"summarizer", {"Fr", "Ka"}, {"- 先定位材料，再按需分块读取。"}},
      {"summarizer", {"Fr"}, {"- 多轮分块读取时，逐页推进，覆盖全貌后再提炼。"}},
  };
  for (const auto& c : cases) {
    auto section = system_prompt_builder::build_role_tool_routing_section(c.role, c.tools);
    ASSERT_TRUE(section) << c.role;
    if (c.line_starts.empty()) {
      EXPECT_EQ(*section, kOpening) << c.role;
      continue;
    }
    const auto parts = paragraphs(*section);
    ASSERT_EQ(parts.size(), 2u) << c.role;  // no decision-priority text outside "assistant"
    EXPECT_EQ(parts[0], kOpening);
    const auto lines = routing_lines(*section);
    ASSERT_EQ(lines.size(), c.line_starts.size()) << c.role << " " << *section;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.line_starts[i])) << lines[i];
  }
}

}  // namespace
}  // namespace kyv
