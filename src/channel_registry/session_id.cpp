#include "channel_registry/session_id.h"

#include "channel_archive/session_id.h"
#include "core/utf8.h"

namespace kyv::channel_registry {

namespace {

using utf8::trim;

// Cut at the first two ":" into three trimmed pieces; all must be non-empty.
std::optional<ChannelSessionParts> transport_session_parts(std::string_view id) {
  id = trim(id);
  const size_t first = id.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = id.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto kind = trim(id.substr(0, first));
  const auto channel = trim(id.substr(first + 1, second - first - 1));
  const auto peer = trim(id.substr(second + 1));
  if (kind.empty() || channel.empty() || peer.empty()) return std::nullopt;
  return ChannelSessionParts{std::string(kind), std::string(channel), std::string(peer)};
}

}  // namespace

std::optional<ChannelSessionParts> parse_channel_session_id(std::string_view session_id) {
  const std::string_view text = trim(session_id);
  if (text.empty()) return std::nullopt;
  if (auto memory = channel_archive::parse_channel_memory_session_id(text)) {
    const std::string& transport = memory->transport_session_id;
    if (!transport.empty() && transport.size() < text.size() && text.starts_with(transport) &&
        text[transport.size()] == ':')
      return transport_session_parts(transport);
  }
  return transport_session_parts(text);
}

}  // namespace kyv::channel_registry
