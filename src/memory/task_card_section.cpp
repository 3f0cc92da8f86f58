#include "memory/task_card_section.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "channel_archive/session_id.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "memory/core_memory.h"
#include "tasks/tasks.h"

namespace kyv::system_prompt_builder {

namespace {

// The task id of a stored message; the same text as the partial index on
// chat_sessions, so that the planner can match it.
#define KYV_MESSAGE_TASK_ID \
  "COALESCE(NULLIF(json_extract(meta, '$.taskId'), ''), NULLIF(json_extract(meta, '$.task_id'), ''))"

constexpr const char* kLocalTaskQuery =
    "SELECT " KYV_MESSAGE_TASK_ID " AS task_id FROM chat_sessions WHERE session_id = ?1 AND meta IS NOT NULL "
    "AND json_valid(meta) AND " KYV_MESSAGE_TASK_ID " IS NOT NULL AND " KYV_MESSAGE_TASK_ID " != '' "
    "ORDER BY created_at DESC, seq DESC LIMIT 1";

constexpr const char* kParentTaskQuery =
    "SELECT id FROM tasks WHERE parent_session_id = ?1 AND status = 'active' ORDER BY updated_at DESC LIMIT 1";

constexpr const char* kChannelTaskQuery =
    "SELECT " KYV_MESSAGE_TASK_ID " AS task_id FROM chat_sessions WHERE transport_session_id = ?1 "
    "AND meta IS NOT NULL AND json_valid(meta) AND " KYV_MESSAGE_TASK_ID " IS NOT NULL AND " KYV_MESSAGE_TASK_ID
    " != '' ORDER BY created_at DESC, seq DESC LIMIT 1";

constexpr const char* kTaskMessagesQuery =
    "SELECT role, content, created_at, sender_display_name, COALESCE(json_extract(meta, '$.messageDirection'), "
    "json_extract(meta, '$.message_direction'), '') AS direction FROM chat_sessions WHERE meta IS NOT NULL "
    "AND json_valid(meta) AND (" KYV_MESSAGE_TASK_ID ") = ?1 ORDER BY created_at DESC, seq DESC LIMIT 6";

#undef KYV_MESSAGE_TASK_ID

constexpr std::array<std::string_view, 4> kChannelPrefixes = {"wechat:", "feishu:", "lark:", "telegram:"};

constexpr size_t kOutboundLineChars = 320;
constexpr size_t kOtherLineChars = 180;

constexpr const char* kSnapshotHeader =
    "\n\n【本题外发原文（判题、验收、与「最近往来」或其它历史气泡冲突时仅以此为准；禁止改用更早轮次的题干）】\n";
constexpr const char* kRecentHeader = "\n最近往来（确定性，按时间倒序前 N 条）：\n";
constexpr const char* kNote =
    "\n说明：本会话与该任务关联；外发与入站消息均已挂到 task_id（不必在正文中提及该 ID）。"
    "若当前用户消息是在回应外发所提问题：有「本题外发原文」时**必须以其为唯一题干**判断是否满足验收；"
    "否则再据「最近往来」。**「最近往来」中若出现与本题无关的话题（如文档查找、其它业务问答），一律视为噪音，"
    "不得沿用来回答仅含 A/B/C/D 的选项回复。** **一旦可判定（含选择题对错），须调用工具 `Tk`（如 `action=close`）"
    "关闭任务并在参数中写明结论摘要**；主会话侧会收到入站通知。在 guest/渠道分身会话中，`Tk` 仅此用途，"
    "不视为「禁止的变更类外发」。";

bool is_channel_session(std::string_view session_id) {
  for (std::string_view prefix : kChannelPrefixes) {
    if (session_id.starts_with(prefix)) return true;
  }
  return false;
}

// The first column of the single row of a one-parameter query, as text.
Result<std::optional<std::string>> first_text(sqlite::Connection& conn, const char* sql, const std::string& value) {
  return conn.query_text(sql, value);
}

std::optional<std::string> find_local_task(sqlite::Connection& conn, const std::string& session_id) {
  if (auto tagged = first_text(conn, kLocalTaskQuery, session_id); tagged && *tagged) return *tagged;
  auto parent = first_text(conn, kParentTaskQuery, session_id);
  if (!parent) return std::nullopt;
  return *parent;
}

std::optional<std::string> find_channel_task(sqlite::Connection& conn, const std::string& session_id) {
  std::vector<std::string> candidates = {session_id};
  if (auto parsed = channel_archive::parse_channel_memory_session_id(session_id);
      parsed && parsed->transport_session_id != session_id) {
    candidates.push_back(parsed->transport_session_id);
  }
  for (const auto& candidate : candidates) {
    auto found = first_text(conn, kChannelTaskQuery, candidate);
    if (!found) return std::nullopt;
    if (*found) return *found;
  }
  return std::nullopt;
}

struct LinkCounts {
  size_t parent = 0;
  size_t outbound = 0;
  size_t inbound = 0;
};

LinkCounts count_links(sqlite::Connection& conn, const std::string& task_id) {
  LinkCounts counts;
  auto links = tasks::list_sessions_for_task_in_conn(conn, task_id);
  if (!links) return counts;
  for (const auto& link : *links) {
    if (link.role == "parent") ++counts.parent;
    if (link.role == "outbound") ++counts.outbound;
    if (link.role == "inbound") ++counts.inbound;
  }
  return counts;
}

struct MessageRow {
  std::string role;
  std::string content;
  std::string created_at;
  std::optional<std::string> sender;
  std::string direction;
};

Result<MessageRow> read_message_row(const sqlite::Statement& stmt) {
  MessageRow row;
  KYV_TRY(row.role, stmt.get_text(0));
  KYV_TRY(row.content, stmt.get_text(1));
  KYV_TRY(row.created_at, stmt.get_text(2));
  KYV_TRY(row.sender, stmt.get_optional_text(3));
  KYV_TRY(row.direction, stmt.get_text(4));
  return row;
}

// The latest lines about the task; unreadable rows are skipped, a failed
// query gives none.
std::vector<std::string> recent_message_lines(sqlite::Connection& conn, const std::string& task_id) {
  std::vector<std::string> lines;
  auto stmt = conn.prepare(kTaskMessagesQuery);
  if (!stmt || !stmt->bind(1, task_id)) return lines;
  while (true) {
    auto has_row = stmt->step();
    if (!has_row || !*has_row) break;
    auto row = read_message_row(*stmt);
    if (!row) continue;
    const bool has_direction = !utf8::trim(row->direction).empty();
    const std::string& label = has_direction ? row->direction : row->role;
    std::string sender = "assistant";
    if (row->sender && !utf8::trim(*row->sender).empty()) sender = std::string(utf8::trim(*row->sender));
    const size_t limit = (label == "outbound" || row->role == "assistant") ? kOutboundLineChars : kOtherLineChars;
    lines.push_back(fmt::format("  - [{} {}] @{} {}", label, row->created_at, sender,
                                truncate_chars(utf8::trim(row->content), limit)));
  }
  return lines;
}

std::string render_section(sqlite::Connection& conn, const tasks::TaskRecord& task) {
  const LinkCounts links = count_links(conn, task.id);
  std::string section = fmt::format(
      "【当前任务】\ntitle={}\n目标：{}\n验收标准：{}\n状态：{}\n关联会话：parent={} / outbound={} / inbound={}",
      task.title, task.goal, task.acceptance, task.status, links.parent, links.outbound, links.inbound);
  const std::string_view snapshot = utf8::trim(task.outbound_snapshot);
  if (!snapshot.empty()) {
    section += kSnapshotHeader;
    section += truncate_chars(snapshot, kTaskSnapshotMaxChars);
  }
  const auto lines = recent_message_lines(conn, task.id);
  if (!lines.empty()) {
    section += kRecentHeader;
    section += fmt::format("{}", fmt::join(lines, "\n"));
  }
  section += kNote;
  const size_t budget = snapshot.empty() ? kTaskSectionMaxChars : kTaskSectionWithSnapshotMaxChars;
  if (utf8::char_count(section) > budget) section = truncate_chars(section, budget);
  return section;
}

}  // namespace

std::optional<CurrentTaskCard> build_current_task_card_section(const doc_store::AppHandle& app,
                                                               const std::optional<std::string>& session_id) {
  if (!session_id) return std::nullopt;
  const std::string id(utf8::trim(*session_id));
  if (id.empty()) return std::nullopt;
  auto conn = doc_store::db_conn(app);
  if (!conn || !tasks::ensure_task_schema(*conn)) return std::nullopt;

  const auto task_id = is_channel_session(id) ? find_channel_task(*conn, id) : find_local_task(*conn, id);
  if (!task_id) return std::nullopt;
  auto task = tasks::get_task_in_conn(*conn, *task_id);
  if (!task || !*task || (*task)->status != "active") return std::nullopt;
  return CurrentTaskCard{*task_id, render_section(*conn, **task)};
}

}  // namespace kyv::system_prompt_builder
