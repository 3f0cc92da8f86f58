#include "prompt/role_routing.h"

#include <initializer_list>
#include <set>

#include "core/utf8.h"
#include "prompt/hooks.h"

namespace kyv::system_prompt_builder {
namespace {

constexpr std::string_view kOpeningRule =
    "题干即上下文，先复用再行动：用户已给出的 `snapshotId`/`sid`/`ref`、会话、路径、计数、关键词等，直接传入对应参数。"
    "题干明确要求工具或页面动作（如点击 ref、分角色步骤）时必须调用工具；缺必要参数才纯文本说明缺什么。";

constexpr std::string_view kDecisionPriorityId = "shared/assistant-decision-priority";

class ToolSet {
 public:
  explicit ToolSet(const std::vector<std::string>& names) : names_(names.begin(), names.end()) {}
  bool has(std::string_view name) const { return names_.contains(std::string(name)); }
  bool any(std::initializer_list<std::string_view> names) const {
    for (auto n : names) {
      if (has(n)) return true;
    }
    return false;
  }
  bool history() const { return any({"Hl", "Hc", "Hd"}); }
  bool knowledge() const { return any({"Ka", "Kr", "Kc", "Kt", "Kd", "Km"}); }
  bool web() const { return any({"Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc"}); }
  bool plan() const { return any({"Pf", "Pl", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb", "Px"}); }

 private:
  std::set<std::string> names_;
};

std::vector<std::string_view> assistant_lines(const ToolSet& t) {
  std::vector<std::string_view> lines;
  if (t.history())
    lines.push_back(
        "- 聊天历史：查今天等多步——先 `Hl(tw=today,n=…)` 按「话题」标题选 `session_id`，再 `Hd(sid=…,n=…)` 读正文；"
        "`Hc` 读当前会话。`Hl` 传 `n`，最近 N 条则 `n=N`（默认 10）；时间用 `tw=today|week|7d` 或 `sn`/`un`（UTC "
        "ISO）。`Hl` 只返元数据。");
  if (t.has("Pf"))
    lines.push_back(
        "- 大型综述/多章落库/「汇总多篇再写稿」类任务：首轮必须 `Pf` 或 `D` 拆解；禁止首轮只用 `Ka`/`Kr` "
        "等知识工具当作完整方案。");
  if (t.has("Fw")) {
    lines.push_back(
        "- 写库分流：资料库 `.md`/`.txt` 正文——有 `Fw` 直接写，否则 `D→writer`+`writer_write`（`path`+非空 "
        "`content`）；**人物档案** `D→governance`+`person_upsert`（`name`+`patch` 含 "
        "tags/persona）；实体/概念定义、技术卡、目录整理 `D→governance`+`entity_create`（`name`+非空 "
        "`canonical_summary`；勿对定义用 `writer_write` 或 `Fw`）。");
  } else if (t.has("D")) {
    lines.push_back(
        "- 写库分流：资料库 `.md`/`.txt` 正文须 `D→writer`+`writer_write`（先生成全文，`path`+非空 "
        "`content`）；**人物档案** `D→governance`+`person_upsert`（`name`+`patch`）；实体/概念定义、技术卡、目录整理 "
        "`D→governance`+`entity_create`（`name`+非空 `canonical_summary`；勿对定义用 "
        "`writer_write`）。未下发写文件短名会被拒绝。");
  }
  return lines;
}

std::vector<std::string_view> writer_lines(const ToolSet& t) {
  std::vector<std::string_view> lines;
  if (t.has("Fe")) lines.push_back("- 仅当用户明确要求修改现有文档时才用 `Fe`。");
  if (t.knowledge() || t.has("Fr") || t.web())
    lines.push_back("- 材料不足时先补资料再写；事实查证明显超出写作范围时先交给研究员。");
  if (t.has("Pf")) {
    lines.push_back(
        "- 长文或多章节正文先 `Pf` 拆子计划，再在子步骤中分章 `Fw` 落库；短篇直接 `Fw` 写。同一父步骤内多次 `Fw` "
        "覆盖等价于「未拆子计划」，会被验收拒绝。");
  } else if (t.plan()) {
    lines.push_back(
        "- 长文或多章节正文先读取相关计划上下文；本轮没有创建子计划入口时，按当前步骤直接写作并交付可见结果。");
  }
  if (t.any({"Fw", "Fk"}))
    lines.push_back(
        "- 长文定稿以知识库内已写入文件（`Fw`/`Fk` 的库相对路径）为唯一真源；计划步骤目录中的 output "
        "仅作过程记录，交付成稿时须列库路径。");
  return lines;
}

std::vector<std::string_view> researcher_lines(const ToolSet& t) {
  std::vector<std::string_view> lines;
  if (t.history()) lines.push_back("- 历史只作补充上下文：`Hl` 列话题与 sid → `Hd(sid)` 读正文；当前会话用 `Hc`。");
  if (t.has("Wx") && t.has("Wb"))
    lines.push_back(
        "- 网页会话：已用 `Wb` 取过快照后，要从页面**抽取**结构化正文（如各级标题与链接列表）必须用 "
        "`Wx`；不要再次只调 `Wb` 重复观察。");
  if (t.has("Wa") && t.has("Wb"))
    lines.push_back(
        "- 网页会话：要求点击/输入/选择（含 ref）时须 `Wa`（`op` 为 click/type/clear/select；`ss` "
        "可省略）；不要再次只调 `Wb` 或仅用纯文本说明。");
  return lines;
}

std::vector<std::string_view> governance_lines(const ToolSet& t) {
  std::vector<std::string_view> lines;
  if (t.has("Tq"))
    lines.push_back(
        "- 技术卡：检索/读正文用 `Ts`/`Tr`（与 `Ka`/`Kr` 同形）；创建/修订/发布/下线用 `Tq`…`Td`，勿与查询短名混用。");
  if (t.any({"Es", "Tq"})) lines.push_back("- 治理写操作前先搜索现有对象。");
  // Any of the three selects the fuller line, so the shorter concept-only
  // variant is never needed.
  if (t.any({"Ec", "Eu", "Ep"}))
    lines.push_back(
        "- 概念/人物：先 `Es` 查重。人物档案（人名+tags/persona/focus/style）创建/更新用 `Ep`（`n`+`pt`），勿用 "
        "`Ec`；概念定义创建用 `Ec`（有定义则 `sm` 一并传入）；字段修订 `Eu`；关系 `Er`。勿用 `Fw`/`writer_write` "
        "写实体定义。");
  if (t.has("Fm")) lines.push_back("- 移动/重命名文件或目录 → `Fm(f,t)`；仅列目录结构 → `Fl(p)`。");
  if (t.has("Fd")) lines.push_back("- 删除文件或空文件夹 → `Fd`（需用户确认）；归档整理优先 `Fm`/`Fk`。");
  return lines;
}

std::vector<std::string_view> summarizer_lines(const ToolSet& t) {
  std::vector<std::string_view> lines;
  if (t.has("Fr") && t.knowledge()) lines.push_back("- 先定位材料，再按需分块读取。");
  if (t.has("Fr") && !t.knowledge()) lines.push_back("- 多轮分块读取时，逐页推进，覆盖全貌后再提炼。");
  return lines;
}

std::vector<std::string_view> role_lines(std::string_view role_id, const ToolSet& t) {
  if (role_id == "assistant") return assistant_lines(t);
  if (role_id == "writer") return writer_lines(t);
  if (role_id == "researcher") return researcher_lines(t);
  if (role_id == "governance") return governance_lines(t);
  if (role_id == "summarizer") return summarizer_lines(t);
  return {};
}

}  // namespace

std::optional<std::string> build_role_tool_routing_section(std::string_view role_id,
                                                           const std::vector<std::string>& tool_names) {
  const ToolSet tools(tool_names);
  std::vector<std::string> paragraphs{std::string(kOpeningRule)};
  if (role_id == "assistant") {
    if (auto text = prompt::built_in_shared_prompt_text(kDecisionPriorityId)) {
      const std::string_view trimmed = utf8::trim(*text);
      if (!trimmed.empty()) paragraphs.emplace_back(trimmed);
    }
  }
  const auto lines = role_lines(role_id, tools);
  if (!lines.empty()) {
    std::string block = "【本角色路由】\n";
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) block += "\n";
      block += lines[i];
    }
    paragraphs.push_back(std::move(block));
  }
  std::string out;
  for (const auto& p : paragraphs) {
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out;
}

}  // namespace kyv::system_prompt_builder
