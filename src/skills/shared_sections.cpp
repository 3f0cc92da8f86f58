#include "skills/shared_sections.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/utf8.h"
#include "skills/embedded_texts.h"

namespace kyv::skills {

namespace {

using Codes = std::vector<std::string_view>;

bool any_of(const ToolSet& tools, const Codes& codes) {
  return std::any_of(codes.begin(), codes.end(), [&](std::string_view c) { return tools.contains(c); });
}

struct Family {
  std::string_view prefix;  // the line is "{prefix}{phrases}。"
  Codes codes;
};

// Line templates and codes of the overview, in output order.
const std::array<Family, 11>& families() {
  static const std::array<Family, 11> table = {{
      {"- 知识：", {"Ka", "Kr", "Km"}},
      {"- 历史：", {"Hl", "Hc", "Hd"}},
      {"- 技术卡：", {"Ts", "Tr", "Tq", "Tc", "Tu", "Tp", "Td"}},
      {"- 网页：", {"Ws", "Wv", "Wo", "Wb", "Wx", "Wa", "Wi", "Wc"}},
      {"- 计划：", {"Pf", "Pl", "Pb", "Px"}},
      {"- 调度：", {"Sl", "Sg", "Sc", "Sp", "Sr", "Sd", "Sh"}},
      {"- 文件：", {"Fl", "Fr", "Fw", "Fk", "Fm", "Fd"}},
      {"- 实体治理：", {"Es", "Ec", "Eu", "Er"}},
      {"- 组织通讯录：", {"Os", "Od", "Ou", "Or"}},
      {"- 云文档/应用：", {"Vl", "Vr", "Vs", "Vw", "Vp", "Vi"}},
      {"- 交互/渠道：", {"C", "Im", "Tk", "Iv", "If", "Io"}},
  }};
  return table;
}

std::string_view phrase_of(std::string_view code, const ToolSet& tools) {
  struct Phrase {
    std::string_view code;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {
      {"Ka", "`Ka` 默认检索，传 q 即可"},
      {"Kr", "`Kr` Ka 不够时补证据片段"},
      {"Km", "`Km` 用前序命中的 p 读卡全文"},
      {"Hl", "`Hl` 列话题（`tw=today` 等）"},
      {"Hc", "`Hc` 读当前会话正文"},
      {"Hd", "`Hd` 用 Hl 的 sid 读指定会话"},
      {"Ts", "`Ts` 搜技术/技能卡片"},
      {"Tr", "`Tr` 按 id 读技术/技能卡片"},
      {"Tq", "`Tq` 治理前检索技术卡片"},
      {"Tc", "`Tc` 创建技术卡片草稿"},
      {"Tu", "`Tu` 更新技术卡片草稿"},
      {"Tp", "`Tp` 发布技术卡片"},
      {"Td", "`Td` 标记技术卡片失效/替代"},
      {"Ws", "`Ws` 搜索外部网页"},
      {"Wv", "`Wv` 先访问单 URL"},
      {"Wo", "`Wo` Wv 不够时（SPA/登录/交互）开会话"},
      {"Wb", "`Wb` 用 sid 取快照"},
      {"Wx", "`Wx` 用 sid 抽取结构/链接/正文"},
      {"Wa", "`Wa` 执行动作"},
      {"Wi", "`Wi` 下载图片"},
      {"Wc", "`Wc` 关闭会话"},
      {"Pl", "`Pl` 未知 planId 时先列计划"},
      {"Pb", "`Pb` 按父计划 stepIndex 列子计划"},
      {"Px", "`Px` 只读当前计划前序，不是历史计划入口"},
      {"Sl", "`Sl` 列调度任务"},
      {"Sg", "`Sg` 读单个任务"},
      {"Sc", "`Sc` 建/改任务（trigger 模板见调度协议）"},
      {"Sp", "`Sp` 暂停任务"},
      {"Sr", "`Sr` 恢复任务"},
      {"Sd", "`Sd` 删除任务"},
      {"Sh", "`Sh` 读运行历史"},
      {"Fl", "`Fl` 列目录/确认路径"},
      {"Fr", "`Fr` 读文件 m=read|outline|section|image"},
      {"Fw", "`Fw` 写入 .md/.txt 正文"},
      {"Fk", "`Fk` 建目录"},
      {"Fm", "`Fm` 移动/改名"},
      {"Fd", "`Fd` 删除"},
      {"Es", "`Es` 搜实体/概念"},
      {"Ec", "`Ec` 创建实体/概念草稿"},
      {"Eu", "`Eu` 更新实体/概念草稿"},
      {"Er", "`Er` 读取实体/概念"},
      {"Os", "`Os` 搜组织用户"},
      {"Od", "`Od` 列组织部门"},
      {"Ou", "`Ou` 读组织用户详情"},
      {"Or", "`Or` 解析邮箱/手机号到组织用户 id"},
      {"Vl", "`Vl` 列云文档/空间子项"},
      {"Vr", "`Vr` 读云文档正文"},
      {"Vs", "`Vs` 搜云文档"},
      {"Vw", "`Vw` 导入 Markdown 为云文档"},
      {"Vp", "`Vp` 管理云文档协作者；写权限需 confirm"},
      {"Vi", "`Vi` 查看应用版本/可选在线检查"},
      {"C", "`C` 只读渠道快照（连接/错误/可选 sendPeerHints）；非常规外发前置"},
      {"Im", "`Im` 发文本/Markdown，图文用 md/markdown"},
      {"Tk", "`Tk` 读/改/关闭 Im.tracking 创建的任务"},
      {"Iv", "`Iv` 发短语音"},
      {"If", "`If` 发显式附件"},
      {"Io", "`Io` 让用户单选；q 短问，ops 2-8 项"},
  };
  if (code == "Pf") {
    return tools.contains("Fw") ? "`Pf` 多章节/长文必先建 plan，再子步 `Fw` 落库" : "`Pf` 创建多步计划（steps 见 plan-form 协议）";
  }
  for (const Phrase& p : kPhrases) {
    if (p.code == code) return p.text;
  }
  return {};
}

constexpr std::string_view kDelegationWithPlan =
    "- 委派：`D` 直接交给单个角色；写作者落库可带 `payload.kind=\"writer_write\"` + `path/content`；多步依赖/检查点优先 `Pf`。";
constexpr std::string_view kDelegation =
    "- 委派：`D` 直接交给单个角色；写作者落库可带 `payload.kind=\"writer_write\"` + `path/content`。";

struct PitfallRow {
  std::string_view anchor;
  Codes triggers;
};

// The anchors are the sub-headings of the pitfalls document: renaming one
// there needs the same change here.
const std::array<PitfallRow, 5>& pitfall_rows() {
  static const std::array<PitfallRow, 5> rows = {{
      {"wa-snapshot-id", {"Wa"}},
      {"po-stepindex", {"Po", "Px", "Pb", "Pm", "Pw", "Pn", "Ps"}},
      {"scheduler-trigger-update", {"Sc"}},
      {"scheduler-template", {"Sc", "Sh"}},
      {"channels-need-choice", {"Im", "Iv", "If", "Io"}},
  }};
  return rows;
}

std::optional<std::string> pitfall_line(std::string_view document, std::string_view anchor) {
  const std::string heading = fmt::format("## {}", anchor);
  auto at = document.find(heading);
  if (at == std::string_view::npos) return std::nullopt;
  auto newline = document.find('\n', at + heading.size());
  if (newline == std::string_view::npos) return std::nullopt;
  const auto start = newline + 1;
  auto end = document.find("\n## ", start);
  std::string_view body = document.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  body = utf8::trim(body);
  if (body.empty()) return std::nullopt;
  return fmt::format("- {}：{}", anchor, body);
}

class SectionList {
 public:
  bool has(std::string_view id) const {
    return std::any_of(list_.begin(), list_.end(), [&](const auto& s) { return s.id == id; });
  }
  // A catalogue section, trimmed; unknown ids, blank texts and repeats add nothing.
  void add(std::string_view id) {
    auto text = built_in_shared_prompt_text(id);
    if (!text) return;
    auto trimmed = utf8::trim(*text);
    if (trimmed.empty() || has(id)) return;
    list_.push_back({std::string(id), std::string(trimmed)});
  }
  void add_generated(std::string_view id, std::string text) {
    if (!has(id)) list_.push_back({std::string(id), std::move(text)});
  }
  std::vector<SharedPromptSection> take() { return std::move(list_); }

 private:
  std::vector<SharedPromptSection> list_;
};

const Codes kKnowledge = {"Ka", "Kr", "Kc", "Kt", "Kd", "Km"};
const Codes kInteraction = {"Io", "Im", "Iv", "If"};

}  // namespace

std::optional<std::string_view> built_in_shared_prompt_text(std::string_view id) {
  return detail::embedded_text(detail::kSharedSectionTexts, id);
}

std::optional<std::string> tool_family_hints_markdown(const ToolSet& tools) {
  if (tools.empty()) return std::nullopt;
  std::vector<std::string> lines;
  for (const Family& family : families()) {
    std::vector<std::string_view> phrases;
    for (std::string_view code : family.codes) {
      if (tools.contains(code)) phrases.push_back(phrase_of(code, tools));
    }
    if (!phrases.empty()) lines.push_back(fmt::format("{}{}。", family.prefix, fmt::join(phrases, "；")));
  }
  if (tools.contains("D")) lines.emplace_back(tools.contains("Pf") ? kDelegationWithPlan : kDelegation);
  if (lines.empty()) return std::nullopt;
  return fmt::format("工具族选择\n{}", fmt::join(lines, "\n"));
}

std::optional<std::string> build_pitfalls_section_for_tool_names(const ToolSet& tools) {
  const std::string_view document = built_in_shared_prompt_text(kPitfallsId).value_or("");
  std::vector<std::string> lines;
  for (const PitfallRow& row : pitfall_rows()) {
    if (!any_of(tools, row.triggers)) continue;
    if (auto line = pitfall_line(document, row.anchor)) lines.push_back(std::move(*line));
  }
  if (lines.empty()) return std::nullopt;
  return fmt::format("易错点速查\n{}", fmt::join(lines, "\n"));
}

std::vector<SharedPromptSection> get_shared_prompt_sections_for_tool_names_with_layer(
    const std::optional<std::string>& role_id, const std::vector<std::string>& tool_names, PromptLayer layer) {
  const ToolSet tools(tool_names.begin(), tool_names.end());
  SectionList out;
  if (!tools.empty()) out.add("shared/tool-call-common");
  if (auto hints = tool_family_hints_markdown(tools)) out.add_generated(kToolFamilyHintsId, std::move(*hints));
  if (tools.contains("Fe")) out.add("shared/shorthand-edit");
  if (any_of(tools, kKnowledge)) out.add("shared/knowledge-common");
  if (any_of(tools, {"Hl", "Hc", "Hd"})) out.add("shared/history-common");
  if (any_of(tools, {"Ts", "Tr"})) out.add("shared/tech-cards-common");
  if (any_of(tools, {"Tq", "Tc", "Tu", "Tp", "Td"})) out.add("shared/tech-card-governance-common");
  if (any_of(tools, {"Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc"})) {
    out.add("shared/web-search-common");
    out.add("shared/web-session-common");
  }
  if (any_of(tools, kInteraction)) {
    out.add("shared/ui-common");
    out.add("shared/task-delegation-common");
  } else if (tools.contains("Tk")) {
    out.add("shared/task-delegation-common");
  }
  if (tools.contains("Im")) out.add("shared/im-tracking-common");
  if (tools.contains("Pf")) {
    out.add("shared/plan-form-common");
    out.add("shared/plan-subplan-common");
  }
  if (any_of(tools, {"Sl", "Sg", "Sp", "Sr", "Sc", "Sd", "Sh"})) out.add("shared/shorthand-scheduler");
  if (any_of(tools, {"Pl", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb"})) out.add("shared/plan-read-common");
  if (tools.contains("Px")) {
    out.add("shared/plan-read-common");
    out.add("shared/plan-subplan-common");
  }
  if (any_of(tools, kKnowledge)) {
    out.add("shared/knowledge-retrieve-common");
    out.add("shared/citation-footnote-common");
  }
  if (any_of(tools, {"Fr", "Fl"})) out.add("shared/fs-reading-common");
  if (any_of(tools, {"Es", "Ec", "Eu", "Er"})) out.add("shared/entity-common");
  if ((any_of(tools, kInteraction) || tools.contains("C")) && (!role_id || *role_id == "assistant")) {
    out.add("shared/channels-outbound-common");
  }
  if (auto pitfalls = build_pitfalls_section_for_tool_names(tools)) out.add_generated(kPitfallsId, std::move(*pitfalls));

  auto sections = out.take();
  if (layer == PromptLayer::Boot) {
    static constexpr std::string_view kBootIds[] = {
        "shared/tool-call-common",   "shared/tool-family-hints",        "shared/shorthand-edit",
        "shared/plan-form-common",   "shared/shorthand-scheduler",      "shared/citation-footnote-common",
        "shared/pitfalls-common"};
    std::erase_if(sections, [](const SharedPromptSection& s) {
      return std::find(std::begin(kBootIds), std::end(kBootIds), s.id) == std::end(kBootIds);
    });
  }
  return sections;
}

}  // namespace kyv::skills
