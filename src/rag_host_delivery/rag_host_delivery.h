// The host delivery registry: which answer body a turn handed to its caller
// for which conversation, so that the instant-message send tools do not send
// the same text to the same conversation a second time.
//
// Process-wide, keyed by the trimmed request id, one mutex held for a single
// map access (fingerprints are computed before locking). Records live until
// the request's cancellation guard is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "doc_store/app_db.h"

namespace kyv::rag_host_delivery {

struct RagHostDeliveryRecord {
  std::string session_id;  // the conversation key, trimmed
  uint64_t body_fingerprint = 0;
};

// Appends a record (no duplicate check); nothing when the trimmed request id
// or session id is empty.
void register_host_delivery(std::string_view request_id, std::string_view session_id, std::string_view body);
// Removes every record of the trimmed request id.
void clear_host_delivery(std::string_view request_id);

// SipHash-1-3 (zero key) of the body, trimmed, without hidden reasoning blocks
// and leading send-time stamps, followed by one 0xFF byte. Stable across runs.
uint64_t fingerprint_canonical_body(std::string_view body);

// The conversation key of an instant-message send, or none.
std::optional<std::string> resolve_transport_session_for_im_dedup(const doc_store::AppHandle& app,
                                                                  std::string_view channel_id,
                                                                  std::string_view target_id,
                                                                  std::string_view peer_id,
                                                                  std::optional<std::string_view> send_target);

// True when the request already handed this body to that conversation.
// No key, a blank request id or a blank key: not a duplicate.
bool is_duplicate_host_delivery(std::string_view request_id, const std::optional<std::string>& conversation_key,
                                std::string_view body);

// Lookups of the channel registry and the outbound dispatch, which sit above
// this module. Empty slots answer none; the transport key then joins its
// three parts with ":".
enum class SendPlatform { WeChat, Feishu, DingTalk, Telegram, Other };

struct OutboundSendTarget {
  SendPlatform platform = SendPlatform::Other;
  std::string channel_id;
  std::string recipient_id;
};

struct ChannelLookups {
  // The kind of a configured channel; none when the channel does not exist.
  std::function<std::optional<std::string>(const doc_store::AppHandle&, std::string_view channel_id)> channel_kind;
  std::function<std::optional<OutboundSendTarget>(std::string_view send_target)> parse_outbound_send_target;
  std::function<std::string(std::string_view kind, std::string_view channel_id, std::string_view recipient)>
      transport_session_id;
};

void set_channel_lookups(ChannelLookups lookups);

}  // namespace kyv::rag_host_delivery
