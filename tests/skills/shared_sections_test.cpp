// The shared section catalogue, the tool-family overview and the section
// selector.
#include <gtest/gtest.h>

#include "core/utf8.h"
#include "skills/shared_sections.h"

namespace kyv::skills {
namespace {

std::vector<std::string> ids_of(const std::vector<SharedPromptSection>& sections) {
  std::vector<std::string> ids;
  for (const auto& s : sections) ids.push_back(s.id);
  return ids;
}

std::vector<std::string> select(std::vector<std::string> tools, std::optional<std::string> role = std::nullopt,
                                PromptLayer layer = PromptLayer::Full) {
  return ids_of(skills::get_shared_prompt_sections_for_tool_names_with_layer(role, tools, layer));
}

const std::vector<std::string> kCatalogueIds = {
    "shared/tool-call-common",          "shared/shorthand-edit",
    "shared/knowledge-common",          "shared/history-common",
    "shared/tech-cards-common",         "shared/tech-card-governance-common",
    "shared/web-search-common",         "shared/web-session-common",
    "shared/ui-common",                 "shared/task-delegation-common",
    "shared/im-tracking-common",        "shared/plan-form-common",
    "shared/plan-subplan-common",       "shared/shorthand-scheduler",
    "shared/plan-read-common",          "shared/knowledge-retrieve-common",
    "shared/citation-footnote-common",  "shared/fs-reading-common",
    "shared/entity-common",             "shared/channels-outbound-common",
    "shared/pitfalls-common",           "shared/assistant-decision-priority",
    "shared/scheduler-plan-regenerate", "shared/profile-update",
    "shared/shorthand-tool-glossary",   "shared/web-outbound-media-common"};

TEST(SharedCatalogue, ExactTextsAndTitles) {
  struct Exact {
    const char* id;
    std::size_t chars;
    std::size_t bytes;
  };
  const Exact exact[] = {
      {"shared/shorthand-edit", 35, 73},
      {"shared/knowledge-common", 95, 261},
      {"shared/knowledge-retrieve-common", 156, 322},
      {"shared/fs-reading-common", 202, 398},
      {"shared/web-outbound-media-common", 10, 26},
      {"shared/assistant-decision-priority", 392, 904},
      {"shared/shorthand-tool-glossary", 662, 1239},
  };
  for (const Exact& e : exact) {
    auto text = built_in_shared_prompt_text(e.id);
    ASSERT_TRUE(text) << e.id;
    EXPECT_EQ(utf8::char_count(*text), e.chars) << e.id;
    EXPECT_EQ(text->size(), e.bytes) << e.id;
  }
  EXPECT_EQ(*built_in_shared_prompt_text("shared/shorthand-edit"), "编辑工具\n- `Fe`：编辑当前已打开文档；常用参数 `t/c/b`\n");
  EXPECT_EQ(*built_in_shared_prompt_text("shared/web-outbound-media-common"), "网页结果联动外发\n\n");

  const std::pair<const char*, const char*> titles[] = {
      {"shared/tool-call-common", "工具调用公共协议\n"},
      {"shared/history-common", "聊天历史\n"},
      {"shared/tech-card-governance-common", "技术卡片治理（governance only）\n"},
      {"shared/task-delegation-common", "## 任务跟踪\n"},
      {"shared/im-tracking-common", "## Im 跟踪外发\n"},
      {"shared/plan-subplan-common", "- 子计划与依赖规则\n"},
      {"shared/citation-footnote-common", "脚注引用（[^N]）\n"},
      {"shared/channels-outbound-common", "外发 `Im` / `Iv` / `If`："},
      {"shared/pitfalls-common", "# 易错点速查（运行时按工具集切片注入）\n"},
      {"shared/scheduler-plan-regenerate", "调度再生计划（`templatePlan:` + 工具 `Sh` / `Sc`）\n"},
      {"shared/profile-update", "## 对话主体画像更新规则\n"},
  };
  for (const auto& [id, title] : titles) EXPECT_EQ(built_in_shared_prompt_text(id)->rfind(title, 0), 0u) << id;
  for (const auto& id : kCatalogueIds) {
    auto text = built_in_shared_prompt_text(id);
    ASSERT_TRUE(text) << id;
    EXPECT_TRUE(text->ends_with("\n")) << id;
    if (id != "shared/web-outbound-media-common") EXPECT_FALSE(text->ends_with("\n\n")) << id;
  }
  for (const char* missing : {"shared/tool-family-hints", "shared/mermaid-writer-reference-11-14-0", "shared/tool-call",
                              "shared/tool-call-common ", "Shared/tool-call-common", ""}) {
    EXPECT_FALSE(built_in_shared_prompt_text(missing)) << missing;
  }
}

TEST(SharedCatalogue, PitfallsDocumentHasItsFiveSectionsInOrder) {
  const std::string doc(*built_in_shared_prompt_text("shared/pitfalls-common"));
  const std::pair<const char*, const char*> sections[] = {
      {"wa-snapshot-id", "省略 `ss` 即用最近 `Wb`；跳转或 DOM 变化后先 `Wb` 再 `Wa`，否则 `stale_snapshot`。"},
      {"po-stepindex",
       "`Po`/`Pb`/`Pm` 等：`stepIndex`=**父计划** 0-based 步号（对齐 `Ph`），非子计划内部下标。子计划用 `Pb` 返回的 "
       "`subPlanId` 再 `Pp`。"},
      {"scheduler-trigger-update", "`Sc` 更新须**完整** `trigger`（不可省略/部分 patch）：`Sg` 复制 → 改字段 → 连同 `id` 再 `Sc`。"},
      {"scheduler-template",
       "调度任务 `goal` 首行必须为 `templatePlan:<planId>`（无空格）；从第二行起为本次补充说明。模板无法读取或步骤 JSON "
       "非法时本次调度记为失败，勿伪造步骤。"},
      {"channels-need-choice",
       "外发寻址工具返回 `need_choice` 时，第二轮把 **`to` 设为所选候选的 `targetRef`（`kyv-tref-…` 整串）**；`not_found` "
       "与错误按 **`status_message`** 指引下一步，勿臆造「权限」「沙盒」等**未在返回中出现**的规则。送达与失败原因**只以 "
       "`status_message` 为事实**；歧义由工具层解析与重试承担，模型侧勿扩写。"},
  };
  std::size_t from = 0;
  for (const auto& [anchor, body] : sections) {
    const std::string block = std::string("## ") + anchor + "\n\n" + body + "\n";
    auto at = doc.find(block, from);
    ASSERT_NE(at, std::string::npos) << anchor;
    EXPECT_EQ(doc.find(std::string("## ") + anchor), at) << anchor << " named before its heading";
    from = at + block.size();
  }
  EXPECT_EQ(from, doc.size());  // the last body ends the document
}

TEST(ToolFamilyHints, Lines) {
  const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
      {{}, std::nullopt},
      {{"Kc", "Pp", "Fe"}, std::nullopt},
      {{"Kr", "Ka"}, "工具族选择\n- 知识：`Ka` 默认检索，传 q 即可；`Kr` Ka 不够时补证据片段。"},
      {{"Pf"}, "工具族选择\n- 计划：`Pf` 创建多步计划（steps 见 plan-form 协议）。"},
      {{"Fw", "Pf"}, "工具族选择\n- 计划：`Pf` 多章节/长文必先建 plan，再子步 `Fw` 落库。\n- 文件：`Fw` 写入 .md/.txt 正文。"},
      {{"D"},
       "工具族选择\n- 委派：`D` 直接交给单个角色；写作者落库可带 `payload.kind=\"writer_write\"` + `path/content`。"},
      {{"D", "Pf"},
       "工具族选择\n- 计划：`Pf` 创建多步计划（steps 见 plan-form 协议）。\n- 委派：`D` "
       "直接交给单个角色；写作者落库可带 `payload.kind=\"writer_write\"` + `path/content`；多步依赖/检查点优先 `Pf`。"},
      {{"Tk"}, "工具族选择\n- 交互/渠道：`Tk` 读/改/关闭 Im.tracking 创建的任务。"},
      {{"Io", "C"},
       "工具族选择\n- 交互/渠道：`C` 只读渠道快照（连接/错误/可选 sendPeerHints）；非常规外发前置；`Io` 让用户单选；q "
       "短问，ops 2-8 项。"},
      {{"Fr"}, "工具族选择\n- 文件：`Fr` 读文件 m=read|outline|section|image。"},
  };
  for (const auto& [tools, expected] : cases) {
    EXPECT_EQ(tool_family_hints_markdown(ToolSet(tools.begin(), tools.end())), expected) << tools.size();
  }
}

TEST(SharedSections, SelectorCases) {
  struct Case {
    std::vector<std::string> tools;
    std::optional<std::string> role;
    PromptLayer layer;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {{}, std::nullopt, PromptLayer::Full, {}},
      {{}, std::nullopt, PromptLayer::Boot, {}},
      {{"mcp__server__tool"}, std::nullopt, PromptLayer::Full, {"shared/tool-call-common"}},
      {{"Ka", "Wv"},
       std::nullopt,
       PromptLayer::Full,
       {"shared/tool-call-common", "shared/tool-family-hints", "shared/knowledge-common", "shared/web-search-common",
        "shared/web-session-common", "shared/knowledge-retrieve-common", "shared/citation-footnote-common"}},
      {{"Ka", "Wv"},
       std::nullopt,
       PromptLayer::Boot,
       {"shared/tool-call-common", "shared/tool-family-hints", "shared/citation-footnote-common"}},
      {{"Tk"},
       std::nullopt,
       PromptLayer::Full,
       {"shared/tool-call-common", "shared/tool-family-hints", "shared/task-delegation-common"}},
      {{"C"},
       std::nullopt,
       PromptLayer::Full,
       {"shared/tool-call-common", "shared/tool-family-hints", "shared/channels-outbound-common"}},
      {{"C"},
       "assistant",
       PromptLayer::Full,
       {"shared/tool-call-common", "shared/tool-family-hints", "shared/channels-outbound-common"}},
      {{"C"}, "Assistant", PromptLayer::Full, {"shared/tool-call-common", "shared/tool-family-hints"}},
      {{"C"}, "writer", PromptLayer::Full, {"shared/tool-call-common", "shared/tool-family-hints"}},
      {{"C"}, "", PromptLayer::Full, {"shared/tool-call-common", "shared/tool-family-hints"}},
      {{"Px"},
       std::nullopt,
       PromptLayer::Full,
       {"shared/tool-call-common", "shared/tool-family-hints", "shared/plan-read-common", "shared/plan-subplan-common",
        "shared/pitfalls-common"}},
      {{"Pf", "Px"},
       std::nullopt,
       PromptLayer::Full,
       {"shared/tool-call-common", "shared/tool-family-hints", "shared/plan-form-common", "shared/plan-subplan-common",
        "shared/plan-read-common", "shared/pitfalls-common"}},
      {{"Wa", "Wa"},
       std::nullopt,
       PromptLayer::Full,
       {"shared/tool-call-common", "shared/tool-family-hints", "shared/web-search-common", "shared/web-session-common",
        "shared/pitfalls-common"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select(c.tools, c.role, c.layer), c.ids) << c.tools.size() << " " << c.role.value_or("<none>");
  }
}

TEST(SharedSections, GeneratedSectionsAndTrimmedCatalogueTexts) {
  auto sections = skills::get_shared_prompt_sections_for_tool_names_with_layer(std::nullopt, {"Wa"}, PromptLayer::Full);
  ASSERT_EQ(sections.back().id, "shared/pitfalls-common");
  EXPECT_EQ(sections.back().text,
            "易错点速查\n- wa-snapshot-id：省略 `ss` 即用最近 `Wb`；跳转或 DOM 变化后先 `Wb` 再 `Wa`，否则 `stale_snapshot`。");
  EXPECT_EQ(sections[0].text, utf8::trim(*built_in_shared_prompt_text("shared/tool-call-common")));
  EXPECT_EQ(sections[1].text, *tool_family_hints_markdown({"Wa"}));

  sections = skills::get_shared_prompt_sections_for_tool_names_with_layer(std::nullopt, {"Sc"}, PromptLayer::Boot);
  ASSERT_EQ(ids_of(sections), (std::vector<std::string>{"shared/tool-call-common", "shared/tool-family-hints",
                                                        "shared/shorthand-scheduler", "shared/pitfalls-common"}));
  const std::string& pitfalls = sections.back().text;
  EXPECT_LT(pitfalls.find("scheduler-trigger-update"), pitfalls.find("scheduler-template"));
  EXPECT_EQ(std::count(pitfalls.begin(), pitfalls.end(), '\n'), 2);
}

TEST(SharedSections, EveryTriggerInOrder) {
  const std::vector<std::string> every = {"Fe", "Ka", "Hl", "Ts", "Tq", "Wv", "Im", "Tk", "Pf", "Sc",
                                          "Pl", "Px", "Fr", "Es", "C",  "Wa", "Po", "Sh", "D"};
  EXPECT_EQ(select(every, "assistant"),
            (std::vector<std::string>{
                "shared/tool-call-common", "shared/tool-family-hints", "shared/shorthand-edit",
                "shared/knowledge-common", "shared/history-common", "shared/tech-cards-common",
                "shared/tech-card-governance-common", "shared/web-search-common", "shared/web-session-common",
                "shared/ui-common", "shared/task-delegation-common", "shared/im-tracking-common",
                "shared/plan-form-common", "shared/plan-subplan-common", "shared/shorthand-scheduler",
                "shared/plan-read-common", "shared/knowledge-retrieve-common", "shared/citation-footnote-common",
                "shared/fs-reading-common", "shared/entity-common", "shared/channels-outbound-common",
                "shared/pitfalls-common"}));
  auto sections = skills::get_shared_prompt_sections_for_tool_names_with_layer("assistant", every, PromptLayer::Full);
  EXPECT_EQ(std::count(sections.back().text.begin(), sections.back().text.end(), '\n'), 5);  // five pitfall lines
  EXPECT_EQ(select(every, "assistant", PromptLayer::Boot),
            (std::vector<std::string>{"shared/tool-call-common", "shared/tool-family-hints", "shared/shorthand-edit",
                                      "shared/plan-form-common", "shared/shorthand-scheduler",
                                      "shared/citation-footnote-common", "shared/pitfalls-common"}));
}

}  // namespace
}  // namespace kyv::skills
