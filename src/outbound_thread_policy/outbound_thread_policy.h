// Thread ids of channel conversations: the one id by which a group chat or a
// one-to-one chat of a configured channel is known to the outbound side (its
// policy, its folders in the system space).
//
// A thread id is "{kind}\x1f{channel id}\x1f{peer id}", each part trimmed,
// joined by U+001F with no escaping. Only the kinds "lark", "feishu",
// "wechat", "dingtalk" and "sample-dingtalk" have threads (compared exactly).
//
// This build resolves threads from a conversation's session id; resolving one
// from an explicit channel and recipient needs the channel records and is not
// available yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::outbound_thread_policy {

inline constexpr std::string_view kThreadIdSeparator = "\x1f";
inline constexpr const char* kNeedBothIdsText =
    "解析 threadId 需要同时提供 channelId 与 targetId，或提供可解析的 sessionId";
inline constexpr const char* kExplicitThreadsUnavailableText =
    "outbound threads by channel and target are not available in this build";

// Whether a trimmed kind has threads.
bool is_thread_kind(std::string_view kind);

// Joins the trimmed kind, channel id and peer. A third part that is itself a
// transport session id of the same kind (ASCII case ignored) and channel id
// (exact) gives its peer; any other third part is the peer as it stands.
std::string outbound_thread_id_from_summary_parts(std::string_view kind, std::string_view channel_id,
                                                  std::string_view third_part);

// The thread of a conversation. With neither explicit id: from the session
// id ("my-channel:" sessions first, then transport and memory session ids);
// nothing for a missing or blank id and for sessions of other kinds, a
// desktop chat included. Exactly one explicit id fails with
// kNeedBothIdsText; both fail with kExplicitThreadsUnavailableText.
Result<std::optional<std::string>> resolve_outbound_thread_id(const doc_store::AppHandle& app,
                                                              const std::optional<std::string>& session_id,
                                                              const std::optional<std::string>& channel_id,
                                                              const std::optional<std::string>& target_id);

// Fills the chat store's thread slot with the session-id resolution.
void install_chat_store_hooks();

}  // namespace kyv::outbound_thread_policy
