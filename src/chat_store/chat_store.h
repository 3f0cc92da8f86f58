// The chat session store: every conversation (assistant, document, channel)
// kept message by message in `chat_sessions` with one header per
// conversation in `chat_session_meta`, plus the per-session preferences, the
// durable channel inbox queue, staged uploads, the artifact list and the
// prompt assembly trace.
//
// Every operation opens its own connection through doc_store::db_conn and
// holds no lock of its own. Writes that must not interleave (append, delete,
// meta merges, content edits, inbox takes) run in one IMMEDIATE transaction;
// device-sync reports are made only after the commit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "doc_store/system_vault.h"

namespace kyv::commands {
class Router;
}

namespace kyv::chat_store {

using doc_store::AppHandle;

// ---- records ----------------------------------------------------------------

struct ChatMessage {
  std::string session_id;
  int64_t seq = 0;
  std::string role;
  std::string content;
  std::optional<std::string> sources;
  std::optional<std::string> meta;
  std::string created_at;
};
// {"sessionId","seq","role","content","sources","meta","createdAt"}
Json to_json(const ChatMessage& m);

struct ChatSessionMeta {
  std::string session_id;
  std::string title;
  std::string title_source;
  std::string created_at;
  std::string updated_at;
  int64_t msg_count = 0;
  bool incognito = false;
  bool archived = false;
};
// snake_case keys in declaration order.
Json to_json(const ChatSessionMeta& m);

struct ChatSessionPrefs {
  std::string session_id;
  std::string role_id;
  std::string profile_id;
  std::string profile_version;
  std::string profile_hash;
  std::string resolved_flags_json;
  std::string updated_at;
};
Json to_json(const ChatSessionPrefs& p);

// One inbound platform message as the channel hands it over and as the
// inbox keeps it.
struct ChannelInboxMessage {
  std::string transport_kind;
  std::string channel_id;
  std::string transport_session_id;
  std::string sender_id;
  std::optional<std::string> sender_display_name;
  std::string raw_message_id;
  std::string chat_type;
  std::optional<std::string> payload_json;
  std::string content_text;
  std::optional<std::string> image_urls_json;
};

struct ChannelInboxEventInput : ChannelInboxMessage {
  std::optional<std::string> created_at;
};

struct ChannelInboxEvent : ChannelInboxMessage {
  int64_t id = 0;
  std::string state;
  std::string created_at;
  std::optional<std::string> consumed_at;
};

struct ChatSessionStagedFile {
  std::string label;
  std::string path;           // "vault/..."
  std::string absolute_path;
};
// {"label","path","absolutePath"}
Json to_json(const ChatSessionStagedFile& f);

struct ChatSessionArtifact {
  std::string id;
  std::string title;
  std::string path;
  std::optional<std::string> open_path;
  bool exists = false;
  std::optional<std::string> kind;
  std::optional<std::string> mime_type;
  std::optional<std::string> source;
  std::optional<std::string> created_at;
  std::optional<std::string> modified_at;
};
Json to_json(const ChatSessionArtifact& a);

// One user or assistant turn: (role, content, created_at).
struct ChatTurn {
  std::string role;
  std::string content;
  std::string created_at;
  bool operator==(const ChatTurn&) const = default;
};

// ---- shared helpers ---------------------------------------------------------

// Trimmed and kept when exactly "manual", "legacy", "seed" or "reflect".
std::string normalize_chat_session_title_source(const std::optional<std::string>& source,
                                                std::string_view fallback);

// The device-sync id of a message from its meta: "hostMessageId" when that
// member exists, else "messageId"; a non-blank string, trimmed; else none.
std::optional<std::string> message_id_from_meta(const std::optional<std::string>& meta);
std::string local_message_id(std::string_view session_id, int64_t seq);

// ---- messages ---------------------------------------------------------------

Result<void> chat_session_append(const AppHandle& app, const std::string& session_id, int64_t seq,
                                 const std::string& role, const std::string& content,
                                 const std::optional<std::string>& sources, const std::optional<std::string>& meta,
                                 const std::string& created_at, const std::optional<std::string>& title,
                                 const std::optional<std::string>& title_source);

Result<std::optional<ChatSessionMeta>> chat_session_meta_get_internal(const AppHandle& app,
                                                                      const std::string& session_id);

Result<void> chat_session_merge_meta_field(const AppHandle& app, const std::string& session_id, int64_t seq,
                                           const std::string& key, const Json& value);
Result<void> chat_session_update_message_meta(const AppHandle& app, const std::string& session_id, int64_t seq,
                                              const std::optional<std::string>& meta);
Result<void> chat_session_update_message_content(const AppHandle& app, const std::string& session_id, int64_t seq,
                                                 const std::string& content,
                                                 const std::optional<std::string>& sources);
Result<void> chat_session_edit_user_message_internal(const AppHandle& app, const std::string& session_id,
                                                     int64_t seq, const std::string& new_content,
                                                     const std::optional<std::vector<std::string>>& image_urls,
                                                     const std::optional<std::vector<Json>>& attached_docs);
Result<void> chat_session_edit_user_message(const AppHandle& app, const std::string& session_id, int64_t seq,
                                            const std::string& new_content,
                                            const std::optional<std::vector<std::string>>& image_urls,
                                            const std::optional<std::vector<Json>>& attached_docs);

// Without a limit every message; with a limit below 1 nothing; else the last
// `limit` messages. Always in ascending seq, stripped for display.
Result<std::vector<ChatMessage>> chat_session_load_for_host(const AppHandle& app, const std::string& session_id,
                                                            std::optional<int64_t> limit);
ChatMessage strip_chat_message_for_hydrate(ChatMessage message);

// ---- history windows --------------------------------------------------------

Result<std::vector<ChatMessage>> chat_session_load_recent_internal(const AppHandle& app,
                                                                   const std::string& session_id, int64_t limit);
Result<std::vector<ChatTurn>> chat_session_recent_user_assistant_turns(const AppHandle& app,
                                                                       const std::string& session_id,
                                                                       uint64_t max_turns);
Result<std::vector<ChatTurn>> chat_session_turns_in_window_merged_sessions(
    const AppHandle& app, const std::vector<std::string>& session_ids, int64_t start_ms, int64_t end_ms);

// ---- session headers --------------------------------------------------------

Result<ChatSessionMeta> chat_session_create_internal(const AppHandle& app, const std::string& session_id,
                                                     const std::optional<std::string>& title, bool incognito);
Result<std::vector<ChatSessionMeta>> chat_session_list_by_time_internal(const AppHandle& app,
                                                                        const std::optional<std::string>& since,
                                                                        const std::optional<std::string>& until,
                                                                        int64_t limit);
Result<std::vector<ChatSessionMeta>> chat_session_list_by_time(const AppHandle& app,
                                                               const std::optional<std::string>& since,
                                                               const std::optional<std::string>& until,
                                                               std::optional<int64_t> limit);
Result<std::vector<ChatSessionMeta>> chat_session_list_by_archived_internal(const AppHandle& app, int64_t limit,
                                                                            bool archived);
Result<void> chat_session_set_archived_internal(const AppHandle& app, const std::string& session_id, bool archived);
Result<void> chat_session_update_title_with_source_internal(const AppHandle& app, const std::string& session_id,
                                                            const std::string& title,
                                                            const std::optional<std::string>& title_source);
Result<void> chat_session_update_title(const AppHandle& app, const std::string& session_id, const std::string& title,
                                       const std::optional<std::string>& title_source);
Result<ChatSessionMeta> chat_session_update_public_internal(const AppHandle& app, const std::string& session_id,
                                                            const std::optional<std::string>& title,
                                                            const std::optional<std::string>& title_source,
                                                            std::optional<bool> incognito,
                                                            std::optional<bool> archived);
Result<std::vector<ChatSessionMeta>> chat_session_search_internal(const AppHandle& app, const std::string& query,
                                                                  int64_t limit, bool search_content);
// Whether a header existed. A blank id does nothing.
Result<bool> chat_session_delete_internal(const AppHandle& app, const std::string& session_id);
Result<void> chat_session_delete(const AppHandle& app, const std::string& session_id);
Result<bool> chat_session_is_incognito(const AppHandle& app, const std::string& session_id);
Result<void> chat_session_set_incognito(const AppHandle& app, const std::string& session_id, bool incognito);

// ---- preferences ------------------------------------------------------------

Result<std::optional<ChatSessionPrefs>> chat_session_prefs_get(const AppHandle& app, const std::string& session_id);
Result<void> chat_session_role_set(const AppHandle& app, const std::string& session_id, const std::string& role_id);
Result<void> chat_session_role_set_cmd(const AppHandle& app, std::string session_id, std::string role_id);
Result<void> chat_session_profile_set(const AppHandle& app, const std::string& session_id,
                                      const std::string& profile_id, const std::string& profile_version,
                                      const std::string& profile_hash, const std::string& resolved_flags_json);
Result<void> chat_session_prefs_merge_resolved(const AppHandle& app, const std::string& session_id,
                                               const Json& patch);
Result<void> chat_session_prefs_merge_resolved_cmd(const AppHandle& app, const std::string& session_id,
                                                   const std::string& patch_json);

// ---- channel inbox queue ----------------------------------------------------

Result<void> channel_inbox_append_event(const AppHandle& app, ChannelInboxEventInput input);
Result<std::vector<ChannelInboxEvent>> channel_inbox_load_pending(const AppHandle& app,
                                                                  const std::string& transport_session_id,
                                                                  std::optional<uint64_t> limit,
                                                                  std::optional<uint64_t> char_budget);
// Loads and deletes in one transaction: two takers never get one message.
Result<std::vector<ChannelInboxEvent>> channel_inbox_take_pending(const AppHandle& app,
                                                                  const std::string& transport_session_id,
                                                                  std::optional<uint64_t> limit,
                                                                  std::optional<uint64_t> char_budget);
Result<uint64_t> channel_inbox_pending_count(const AppHandle& app, const std::string& transport_session_id);

// ---- uploads and staged files -----------------------------------------------

std::optional<uint32_t> upload_index_from_stem(std::string_view stem);
std::filesystem::path unique_inbox_dest_path(const std::filesystem::path& dir, std::string_view requested);
Result<std::string> chat_session_stage_inbox_bytes(const AppHandle& app, const std::string& session_id,
                                                   const std::string& file_name, std::string_view bytes);
Result<ChatSessionStagedFile> chat_session_stage_user_upload(const AppHandle& app, const std::string& session_id,
                                                             const std::string& file_name,
                                                             const std::string& base64_text);
Result<ChatSessionStagedFile> chat_session_stage_user_attachment(const AppHandle& app,
                                                                 const std::string& session_id,
                                                                 const std::string& source_path);
// The conversation's own inbox when a thread key is given, else the channel's.
Result<system_vault::SavedInboundFile> save_inbound_file_to_library(const AppHandle& app, std::string_view channel,
                                                                   const std::optional<std::string>& thread_key,
                                                                   const std::optional<std::string>& sender_label,
                                                                   std::string_view file_label,
                                                                   std::string_view bytes);
Result<void> record_chat_session_aigc_write(const AppHandle& app, const std::string& session_id,
                                            const std::string& written_path);
std::vector<std::pair<std::string, std::string>> list_recent_aigc_writes(const AppHandle& app, int64_t limit);
Result<void> clear_chat_session_aigc_writes_for_rel(const AppHandle& app, const std::string& rel_path);

// ---- artifacts --------------------------------------------------------------

void push_artifact_candidate_with_kind(std::vector<ChatSessionArtifact>& list, std::set<std::string>& seen,
                                       std::string_view raw_path, const std::optional<std::string>& created_at,
                                       const std::string& source, const std::optional<std::string>& kind);
void collect_artifact_candidates_from_json_walk(const Json& value, std::vector<ChatSessionArtifact>& list,
                                                std::set<std::string>& seen,
                                                const std::optional<std::string>& created_at,
                                                const std::string& source);
// The open path of an existing file (or system-library folder) that the text
// names, only inside the library root, the vault, the system library or the
// AI-writes folder (after resolving links).
std::optional<std::string> resolve_session_artifact_open_path(const AppHandle& app, std::string_view text);
Result<std::vector<ChatSessionArtifact>> chat_session_list_artifacts_impl(const AppHandle& app,
                                                                          const std::string& session_id,
                                                                          bool scan_messages);

// ---- plan ids and prompt trace ----------------------------------------------

Result<std::vector<std::string>> chat_session_plan_ids(const AppHandle& app, const std::string& session_id);
struct PromptAssemblyTrace {
  std::string session_id;
  std::string guardrail_version;
  std::string guardrail_hash;
  std::string profile_id;
  std::string profile_version;
  std::string profile_hash;
  std::string enabled_skill_ids;
  std::string enabled_skill_hashes;
  std::string final_prompt_hash;
  std::string preview;
};
Result<void> prompt_assembly_trace_insert(const AppHandle& app, const PromptAssemblyTrace& trace);
// 16 lowercase hex digits of SipHash-1-3 (zero key) over text + 0xFF.
std::string prompt_digest(std::string_view text);
// The first 500 characters of the prompt.
std::string prompt_preview(std::string_view prompt);

// ---- commands ---------------------------------------------------------------

void register_commands(kyv::commands::Router& router);

}  // namespace kyv::chat_store
