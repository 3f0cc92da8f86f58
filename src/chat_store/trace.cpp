// Plan ids of a session and the prompt assembly trace.
#include "chat_store/detail.h"
#include "core/json_parse.h"
#include "core/hash.h"
#include "core/utf8.h"
#include "shell_common/time_format.h"

namespace kyv::chat_store {

Result<std::vector<std::string>> chat_session_plan_ids(const AppHandle& app, const std::string& session_id) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(auto stmt, conn.prepare("SELECT role, meta FROM chat_sessions WHERE session_id = ?1 AND "
                                  "(role = 'plan' OR role = 'plan-pending') ORDER BY seq ASC"));
  KYV_TRY_VOID(stmt.bind_all(session_id));
  std::vector<std::string> ids;
  while (true) {
    KYV_TRY(bool row, stmt.step());
    if (!row) break;
    KYV_TRY(auto meta, stmt.get_optional_text(1));
    if (!meta) continue;
    auto parsed = parse_json_unmarked(*meta);
    if (!parsed || !parsed->is_object()) continue;
    auto it = parsed->find("planId");
    if (it == parsed->end()) it = parsed->find("plan_id");
    if (it == parsed->end() || !it->is_string()) continue;
    ids.push_back(it->get<std::string>());
  }
  return ids;
}

Result<void> prompt_assembly_trace_insert(const AppHandle& app, const PromptAssemblyTrace& t) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY_VOID(conn.execute(
      "INSERT INTO prompt_assembly_trace (session_id, guardrail_version, guardrail_hash, profile_id, "
      "profile_version, profile_hash, enabled_skill_ids, enabled_skill_hashes, final_prompt_hash, preview, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      t.session_id, t.guardrail_version, t.guardrail_hash, t.profile_id, t.profile_version, t.profile_hash,
      t.enabled_skill_ids, t.enabled_skill_hashes, t.final_prompt_hash, t.preview, time_format::now_rfc3339()));
  return ok();
}

std::string prompt_digest(std::string_view text) { return hash::text_fingerprint(text); }

std::string prompt_preview(std::string_view prompt) { return utf8::truncate_chars(prompt, 500); }

}  // namespace kyv::chat_store
