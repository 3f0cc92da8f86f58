// The platform's own message id carried in a channel message's meta: the
// schema backfill of the raw_message_id column and the chat store's
// de-duplication of channel messages read it the same way.
#pragma once

#include <optional>
#include <string>

namespace kyv::channel_message_page {

// The platform's own message id in the meta ("rawMessageId", then
// "raw_message_id"), trimmed; "" when there is none. Never fails.
std::string raw_message_id_from_meta(const std::optional<std::string>& meta);

}  // namespace kyv::channel_message_page
