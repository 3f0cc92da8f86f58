#include "channel_archive/session_id.h"

#include <vector>

#include "core/utf8.h"

namespace kyv::channel_archive {

std::optional<ChannelMemorySessionParts> parse_channel_memory_session_id(std::string_view id) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t colon = id.find(':', start);
    const auto piece = utf8::trim(id.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (pieces.size() < 5) return std::nullopt;
  const std::string_view role = pieces[pieces.size() - 2];
  if (role != "owner" && role != "guest") return std::nullopt;

  ChannelMemorySessionParts parts;
  for (size_t i = 0; i + 2 < pieces.size(); ++i) {
    if (i > 0) parts.transport_session_id += ':';
    parts.transport_session_id += pieces[i];
  }
  parts.speaker_id = std::string(pieces.back());
  parts.role = std::string(role);
  return parts;
}

}  // namespace kyv::channel_archive
