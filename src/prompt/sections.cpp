#include "prompt/sections.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/hash.h"
#include "core/utf8.h"
#include "memory/core_memory.h"
#include "prompt/agent_time.h"
#include "prompt/hooks.h"
#include "prompt/neighbours.h"
#include "prompt/prompt_assembly.h"
#include "prompt/role_routing.h"
#include "shell_common/session_context.h"
#include "shell_common/style_config.h"
#include "tools_config/selection.h"

namespace kyv::system_prompt_builder {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToolsListTemplate =
    "【当前轮工具】\n{}\n\n回答「你有哪些工具/你能做什么」时，只能基于以上列表；不要把其他工具说成当前可用。";
constexpr std::string_view kNoToolsText =
    "【当前轮工具】\n无。若被问到「你有哪些工具/你能做什么」，只可说明当前轮无工具，不要臆测其他场景。";

constexpr std::string_view kReadOnlyFileNote =
    "文件工具补充（只读）（`p` 为相对路径；未列写入/建目录工具时本轮只读，写正文走 `D`→`writer`。）\n\n"
    "- `Fr` 见 schema 的 `m`/`off`/`h`/`n`/`fig`；翻页只用 `off`。\n";
constexpr std::string_view kWritableFileNote =
    "文件工具补充（具体工具选择见“工具族选择”，参数以本轮 schema 为准。）\n\n"
    "- `Fw`/`Fl`/`Fr` 的 `p` 用相对路径；列用户资料库根时 `Fl` 省略 `p`。根与前缀由系统解析，以工具返回路径为准。\n"
    "- `Fw` 成功以工具结果「已覆盖/追加/插入写入文件: …」为准；本轮无成功写入时，禁止声称已保存。\n"
    "- `Fw.pos` 与 `Fr` 标题大纲 JSON 的 `headings[].offset` 一致，与 `Fr.off` 翻页无关；`Fk` 只建父目录，勿对 "
    "`.md`/`.txt` 文件路径建目录。\n";
constexpr std::string_view kGovernanceFileNote =
    "知识库文件整理（治理角色专用；`p` 为资料库内相对路径）\n\n"
    "- `Fl`：查看目录结构，便于确认移动/删除目标路径。\n"
    "- `Fk`：新建文件夹（可多级），用于归档与整理；路径不得以 `.md`/`.txt` 等正文后缀结尾（见上文 `Fk` 说明）。\n"
    "- `Fm`：移动或重命名文件/文件夹；参数为 `f` 和 `t`。\n"
    "- `Fd`：请求删除文件或空文件夹；需用户确认后执行，非空目录须先清空。\n\n";
constexpr std::string_view kEditToolNote =
    "编辑工具 `Fe`（输入框开启“编辑工具”且已打开目标文档时可用）\n"
    "对当前文档执行编辑；单条编辑直接传顶层参数，批量编辑可用 `ops`。\n"
    "支持：`insert_at_cursor`、`replace_current_block`、`insert_after_current_block`、`insert_after_block`、"
    "`delete_current_block`、`delete_block`、`replace_block`。\n"
    "连续删除多块时块号从大到小写；`b` 对应【当前文档】里的「块N」，从 0 起。\n"
    "不要再在正文里附加名为 `Fe` 的 Markdown 围栏代码块或重复相同编辑。\n"
    "若正文要写“第一/第二”或“一、二、三”，请直接把汉字序号写进 `c`，不要单独用 `1.` `2.` 起行。\n"
    "<tool_call>\n"
    R"({"name":"Fe","arguments":{"t":"insert_after_block","b":5,"c":"新段落内容"}})"
    "\n</tool_call>\n";

constexpr std::string_view kWebFallbackSkillId = "rag/sogou-web-search-fallback";
constexpr std::string_view kMermaidReferenceSkillId = "shared/mermaid-writer-reference-11-14-0";
constexpr std::string_view kCitationSectionId = "shared/citation-footnote-common";
constexpr size_t kSessionMemoChars = 1500;

bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

void append_with_separator(std::string& text, std::string_view part) {
  if (!is_blank(text)) text += kSectionSeparator;
  text += part;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_web_tool(std::string_view name) {
  static constexpr std::string_view kWebTools[] = {"Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc"};
  return std::find(std::begin(kWebTools), std::end(kWebTools), name) != std::end(kWebTools);
}

std::vector<std::string> tool_names_of(const tools_config::ToolDefinitions& tools) {
  std::vector<std::string> names;
  names.reserve(tools.size());
  for (const auto& t : tools) names.push_back(t.function.name);
  return names;
}

// The tools a role is offered for a turn, as the request will carry them.
tools_config::ToolDefinitions turn_tools(const doc_store::AppHandle& app, std::string_view role_id,
                                         bool edit_tool_enabled, bool file_tools_enabled, bool choice_tool_enabled,
                                         bool owner_tools_enabled) {
  auto tools = prompt::resolve_rag_role_tools(app, std::string(role_id), edit_tool_enabled, file_tools_enabled);
  if (!choice_tool_enabled) std::erase_if(tools, [](const auto& t) { return t.function.name == "Io"; });
  if (!owner_tools_enabled) tools = tools_config::withhold_owner_only_tools(std::move(tools));
  return tools_config::maybe_compress_tool_schemas(std::move(tools));
}

std::optional<std::string> read_text_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string content = buffer.str();
  if (!utf8::is_valid(content)) return std::nullopt;
  return content;
}

std::string quotes_to_apostrophes(std::string text) {
  std::replace(text.begin(), text.end(), '"', '\'');
  return text;
}

std::string join_sections(const std::vector<prompt::SharedPromptSection>& sections) {
  std::string out;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += kSectionSeparator;
    out += sections[i].text;
  }
  return out;
}

}  // namespace

std::string content_hash(std::string_view text) { return hash::text_fingerprint(text); }

std::pair<std::string, std::string> build_guardrail_section() {
  const agent::time::AiNow now = agent::time::ai_now();
  const agent::time::CivilTime at = now.civil();
  const std::string stamp = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", at.year, at.month, at.day, at.hour, at.minute);
  std::string text = fmt::format("当前时间：{}（{}）", stamp, agent::time::tz_label_for_ai(now.local));
  std::string hash = content_hash(text);
  return {std::move(text), std::move(hash)};
}

std::string build_runtime_tool_summary(const std::vector<std::string>& tool_names) {
  std::vector<std::string> names;
  for (const auto& name : tool_names) {
    const std::string_view trimmed = utf8::trim(name);
    if (!trimmed.empty()) names.emplace_back(trimmed);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return std::string(kNoToolsText);
  return fmt::format(fmt::runtime(kToolsListTemplate), fmt::join(names, ", "));
}

std::optional<std::string> build_session_memo_section(const doc_store::AppHandle& app,
                                                      const std::optional<std::string>& session_id) {
  const auto context = session_context::SessionContext::parse(
      session_id ? std::optional<std::string_view>(*session_id) : std::nullopt);
  const std::string_view memo_key = utf8::trim(context.memo_key);
  if (memo_key.empty()) return std::nullopt;
  auto data_dir = doc_store::resolve_app_data_dir(app);
  if (!data_dir) return std::nullopt;
  const fs::path file =
      *data_dir / "memory" / "session_memo" / (agent::tools::memo::slugify_memo_key(memo_key) + ".md");
  const auto content = read_text_file(file);
  if (!content) return std::nullopt;
  const std::string body = truncate_chars(utf8::trim(*content), kSessionMemoChars);
  return fmt::format("<session_memo session=\"{}\" memo_key=\"{}\">\n{}\n</session_memo>",
                     quotes_to_apostrophes(context.session_id), quotes_to_apostrophes(context.memo_key), body);
}

std::pair<std::string, std::vector<std::string>> build_skills_section_role_body(const doc_store::AppHandle& app,
                                                                                std::string_view role_id) {
  auto info = prompt::resolve_role_system_info(app, role_id);
  std::vector<std::string> ids;
  if (info.skill_id) ids.push_back(std::move(*info.skill_id));
  return {std::move(info.skill_text), std::move(ids)};
}

RagSkillsSection build_skills_section_for_rag(const doc_store::AppHandle& app, std::string_view role_id,
                                              bool edit_tool_enabled, bool file_tools_enabled,
                                              bool choice_tool_enabled, bool owner_tools_enabled,
                                              const std::optional<profile_store::ProfileSubject>& subject,
                                              const std::optional<std::string>& extra_section, bool include_profile,
                                              bool citations_enabled) {
  const auto tool_names = tool_names_of(
      turn_tools(app, role_id, edit_tool_enabled, file_tools_enabled, choice_tool_enabled, owner_tools_enabled));

  RagSkillsSection out;
  auto [body, skill_ids] = build_skills_section_role_body(app, role_id);

  // Without the configured search service the web tools fall back to the
  // built-in search, whose usage notes live in a skill of their own.
  const bool offers_web_tool = std::any_of(tool_names.begin(), tool_names.end(), is_web_tool);
  if (offers_web_tool && !contains(skill_ids, kWebFallbackSkillId) &&
      !web_search::WebSearchConfig::from_app(app).enabled) {
    if (auto text = prompt::get_skill_text(app, kWebFallbackSkillId); text && !is_blank(*text)) {
      append_with_separator(body, utf8::trim(*text));
      skill_ids.emplace_back(kWebFallbackSkillId);
    }
  }
  if (auto reference = prompt::writer_mermaid_extended_reference(app, role_id);
      reference && !contains(skill_ids, kMermaidReferenceSkillId)) {
    append_with_separator(body, *reference);
    skill_ids.emplace_back(kMermaidReferenceSkillId);
  }

  std::string base;
  if (subject && include_profile) {
    if (auto profile = build_profile_section(app, *subject)) base += *profile;
  }
  if (!is_blank(body)) append_with_separator(base, body);
  if (extra_section && !is_blank(*extra_section)) append_with_separator(base, utf8::trim(*extra_section));
  if (auto routing = build_role_tool_routing_section(role_id, tool_names)) append_with_separator(base, *routing);
  if (auto summary = build_runtime_tool_summary(tool_names); !is_blank(summary)) append_with_separator(base, summary);

  auto shared_for = [&](prompt::PromptLayer layer) {
    auto sections = prompt::get_shared_prompt_sections_for_tool_names_with_layer(std::string(role_id), tool_names, layer);
    if (!citations_enabled) std::erase_if(sections, [](const auto& s) { return s.id == kCitationSectionId; });
    return sections;
  };
  const auto full_sections = shared_for(prompt::PromptLayer::Full);
  const auto boot_sections = shared_for(prompt::PromptLayer::Boot);

  auto layer_text = [&](const std::vector<prompt::SharedPromptSection>& sections) {
    std::string text = base;
    if (const std::string shared = join_sections(sections); !is_blank(shared)) append_with_separator(text, shared);
    if (edit_tool_enabled) append_with_separator(text, kEditToolNote);
    if (file_tools_enabled) {
      const bool writable = contains(tool_names, "Fw") || contains(tool_names, "Fk");
      append_with_separator(text, writable ? kWritableFileNote : kReadOnlyFileNote);
    } else if (role_id == "governance") {
      append_with_separator(text, kGovernanceFileNote);
    }
    return text;
  };
  out.boot_text = layer_text(boot_sections);
  out.full_text = layer_text(full_sections);

  for (const auto& id : skill_ids) {
    if (auto text = prompt::get_skill_text(app, id)) out.content_hashes.push_back(content_hash(*text));
  }
  for (const auto& section : full_sections) out.content_hashes.push_back(content_hash(section.text));
  out.skill_ids = std::move(skill_ids);
  return out;
}

RuntimePromptPreview build_runtime_prompt_preview(const doc_store::AppHandle& app, std::string_view role_id) {
  const std::string time_line = build_guardrail_section().first;

  const auto role = prompt::get_role_def(app, role_id);
  const auto style = style_config::resolve_style(
      role && role->style_id ? std::optional<std::string_view>(*role->style_id) : std::nullopt);

  // The preview shows the desktop owner's view: choice and owner tools on.
  const auto tool_names = tool_names_of(turn_tools(app, role_id, false, true, true, true));
  const auto skills = build_skills_section_for_rag(app, role_id, false, true, true, true, std::nullopt,
                                                   std::nullopt, false, true);

  std::string plan_roles;
  if (role_id == "assistant") {
    plan_roles = prompt::format_plan_roles_for_system_with_capabilities(app, contains(tool_names, "Pf"),
                                                                        contains(tool_names, "D"));
  }
  const std::optional<std::string_view> plan_roles_part =
      is_blank(plan_roles) ? std::nullopt : std::optional<std::string_view>(plan_roles);

  RuntimePromptPreview preview;
  preview.boot_system = prompt_assembly::assemble_rag_static_system(
      {.style = style.prompt_suffix, .skills = skills.boot_text, .plan_roles = plan_roles_part});
  preview.full_system = prompt_assembly::assemble_rag_static_system(
      {.style = style.prompt_suffix, .skills = skills.full_text, .plan_roles = plan_roles_part});
  preview.user_context = prompt_assembly::assemble_rag_session_user_context({.current_time = time_line});
  return preview;
}

std::string build_runtime_preview_prompt(const doc_store::AppHandle& app, std::string_view role_id) {
  const RuntimePromptPreview p = build_runtime_prompt_preview(app, role_id);
  std::string out;
  out += "## messages[0] · role=system · Boot 层（首跳）\n\n字符数约 ";
  out += std::to_string(utf8::char_count(p.boot_system));
  out += "；工具首轮执行后会换为 Full 层（约 ";
  out += std::to_string(utf8::char_count(p.full_system));
  out +=
      " 字符）。默认 `KYV_RAG_BOOT_STAY=auto`：聊天路由 context ≥180k 时整轮保持 Boot；`on` 强制开启；`off` "
      "关闭。\n\n---\n\n";
  out += p.boot_system;
  out += "\n\n---\n\n## messages[0] · role=system · Full 层（稳态）\n\n";
  out += p.full_system;
  // "\\n" below is printed as a backslash and an n: it shows the wire format.
  out +=
      "\n\n---\n\n## 末条 user · 「【本轮上下文】」前缀\n\n真实格式：`【本轮上下文】\\n` + 下段 + `\\n\\n` + "
      "用户问题（含【发送时间】行）。当前时间行在**本段末尾**（分钟精度、无秒）。字符数约 ";
  out += std::to_string(utf8::char_count(p.user_context));
  out += "。\n\n";
  out += p.user_context;
  out +=
      "\n\n---\n\n## 末条 user · 用户问题（示例占位）\n\n【发送时间：YYYY-MM-DD HH:MM（周X · 本地时间 · "
      "TZ）】\\n（用户本条消息正文）\n\n---\n\n> **本预览未注入**（依赖当前会话/文档/渠道/当轮开关）：频道钢印、外发线程指引、"
      "session memo、主体画像、联系人摘录、待确认计划、任务卡、当前文档与附件、Vision "
      "优先段、当轮偏好。有会话时会按相同顺序插入在「当前时间」行之前。";
  return out;
}

}  // namespace kyv::system_prompt_builder
