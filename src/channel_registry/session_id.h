// Splitting channel session ids into kind, channel id and peer.
//
// A channel conversation is named by a transport session id
// "{kind}:{channel id}:{peer}" or by a memory session id that begins with one
// and a colon (see channel_archive/session_id.h). The registry only splits
// them; the kind is not compared with the channel's stored kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kyv::channel_registry {

struct ChannelSessionParts {
  std::string kind;
  std::string channel_id;
  std::string peer;  // keeps any further ":"
};

// Trimmed; a memory session id whose transport part stands at its start
// followed by ":" yields that part's pieces; otherwise the text is cut at its
// first two ":" and each piece trimmed. None unless all three are non-empty.
std::optional<ChannelSessionParts> parse_channel_session_id(std::string_view session_id);

}  // namespace kyv::channel_registry
