// A long answer cut into the chat-completion stream chunks a model server
// sends: `count` deltas of about equal size, never splitting a UTF-8
// character.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"

namespace kyv::bench {

inline std::vector<Json> stream_chunks_of(const std::string& answer, size_t count) {
  auto boundary = [&](size_t i) {
    size_t at = i * answer.size() / count;
    while (at < answer.size() && (static_cast<unsigned char>(answer[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  std::vector<Json> chunks;
  for (size_t i = 0; i < count; ++i) {
    size_t from = boundary(i), to = boundary(i + 1);
    chunks.push_back(
        Json{{"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", answer.substr(from, to - from)}}}}})}});
  }
  return chunks;
}

}  // namespace kyv::bench
