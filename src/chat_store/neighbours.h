// Small helpers of neighbouring subsystems that the chat store needs now:
// the raw platform id in a channel message's meta (owned by the library
// store, which backfills it), the "my-channel:" session id of a channel
// conversation, and the stripping of inline media before stored messages
// are shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "doc_store/channel_message_meta.h"

namespace kyv::channel_archive {
struct MyChannelRagSessionId {
  std::string transport_kind;
  std::string channel_id;
  std::string transport_session_id;
};
// "my-channel:" followed by three non-empty parts separated by "::".
std::optional<MyChannelRagSessionId> parse_my_channel_rag_session_id(std::string_view session_id);
}  // namespace kyv::channel_archive

namespace kyv::chat_session_hydrate_strip {
// Markdown images whose target is an inline "data:image/" URL become "![图片]".
std::string strip_content_for_hydrate(const std::string& content);
// Inline "data:image/" and "data:video/" entries leave "imageUrls" and
// "image_urls"; a list left empty takes the inbox attachments of
// "attachedDocs"/"attached_docs" under "vault/ai-writes/", or goes.
std::optional<std::string> strip_meta_for_hydrate(const std::optional<std::string>& meta);
}  // namespace kyv::chat_session_hydrate_strip
