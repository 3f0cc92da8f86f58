// Windows of conversation history for models and tools (read only).
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "chat_store/detail.h"
#include "core/utf8.h"
#include "shell_common/time_format.h"

namespace kyv::chat_store {

namespace {

// The trimmed role when it is exactly "user" or "assistant" and the content
// is not blank.
std::optional<std::string> turn_role(const ChatMessage& m) {
  auto role = utf8::trim(m.role);
  if (role != "user" && role != "assistant") return std::nullopt;
  if (utf8::trim(m.content).empty()) return std::nullopt;
  return std::string(role);
}

}  // namespace

Result<std::vector<ChatMessage>> chat_session_load_recent_internal(const AppHandle& app,
                                                                   const std::string& session_id, int64_t limit) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(auto stmt, conn.prepare(fmt::format("SELECT {}\n             FROM chat_sessions WHERE session_id = ?1\n"
                                              "             ORDER BY seq DESC LIMIT ?2",
                                              detail::kMessageColumns)));
  KYV_TRY_VOID(stmt.bind_all(session_id, limit));
  KYV_TRY(auto messages, detail::collect_message_rows(stmt));
  std::reverse(messages.begin(), messages.end());
  return messages;
}

Result<std::vector<ChatTurn>> chat_session_recent_user_assistant_turns(const AppHandle& app,
                                                                       const std::string& session_id,
                                                                       uint64_t max_turns) {
  const uint64_t n = std::max<uint64_t>(max_turns, 1);
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t fetch = n > kMax / 6 ? kMax : std::max<uint64_t>(n * 6, 48);
  KYV_TRY(auto messages, chat_session_load_recent_internal(app, session_id, static_cast<int64_t>(fetch)));
  std::vector<ChatTurn> turns;
  for (const auto& m : messages) {
    if (auto role = turn_role(m)) turns.push_back({*role, m.content, m.created_at});
  }
  if (turns.size() > n) turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(n));
  return turns;
}

Result<std::vector<ChatTurn>> chat_session_turns_in_window_merged_sessions(
    const AppHandle& app, const std::vector<std::string>& session_ids, int64_t start_ms, int64_t end_ms) {
  struct Candidate {
    ChatTurn turn;
    int64_t time;
    int64_t seq;
  };
  std::vector<Candidate> candidates;
  for (const auto& raw_id : session_ids) {
    const std::string id(utf8::trim(raw_id));
    if (id.empty()) continue;
    KYV_TRY(auto conn, doc_store::db_conn(app));
    KYV_TRY(auto stmt, conn.prepare(fmt::format("SELECT {}\n             FROM chat_sessions WHERE session_id = ?1\n"
                                                "             ORDER BY seq ASC",
                                                detail::kMessageColumns)));
    KYV_TRY_VOID(stmt.bind_all(id));
    KYV_TRY(auto messages, detail::collect_message_rows(stmt));
    for (const auto& m : messages) {
      auto role = turn_role(m);
      if (!role) continue;
      auto time = time_format::parse_timestamp_to_millis(m.created_at);
      if (!time || *time < start_ms || *time >= end_ms) continue;
      candidates.push_back({{*role, m.content, m.created_at}, *time, m.seq});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.time != b.time) return a.time < b.time;
    return a.seq < b.seq;
  });
  std::vector<ChatTurn> turns;
  for (auto& c : candidates) {
    if (!turns.empty() && turns.back().role == c.turn.role && turns.back().content == c.turn.content) continue;
    turns.push_back(std::move(c.turn));
  }
  return turns;
}

}  // namespace kyv::chat_store
