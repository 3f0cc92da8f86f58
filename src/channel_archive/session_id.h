// Parsing of channel memory session ids.
//
// A memory session id names one speaker's side of a channel conversation:
// "{transport session id}:{owner|guest}:{speaker id}", where the transport
// session id is itself "{kind}:{channel id}:{peer}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kyv::channel_archive {

// A parsed memory session id.
struct ChannelMemorySessionParts {
  std::string transport_session_id;  // every piece before the role, joined by ":"
  std::string speaker_id;            // the last piece
  std::string role;                  // "owner" or "guest"
};

// Splits at every ":", trims the pieces and drops empty ones; needs at least
// five pieces whose second-to-last is exactly "owner" or "guest" (case
// matters). White space around pieces and empty pieces vanish from the result.
std::optional<ChannelMemorySessionParts> parse_channel_memory_session_id(std::string_view id);

}  // namespace kyv::channel_archive
