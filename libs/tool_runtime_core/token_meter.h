// Token estimates without a tokenizer.
//
// The runtime sizes tool results and whole conversations from characters
// only: cheap enough to call once per tool result and once per round.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace kyv::tool_runtime_core {

// Shared read-only between threads.
class TokenEstimator {
 public:
  virtual ~TokenEstimator() = default;

  virtual std::uint64_t measure_text(std::string_view text) const = 0;

  // Sum over a request's messages (the JSON array of the request body), every
  // text measured with `measure_text`:
  //   system, tool: a text content (a part list counts 0);
  //   user: a text content, or each text part of a part list (media add 0);
  //   assistant: a text content, plus the name and argument text of every
  //     tool call it carries;
  //   developer, function, anything else: 0.
  // No overhead per message.
  virtual std::uint64_t measure_messages(const Json& messages) const;
};

// The runtime's own estimate: CJK symbols and punctuation, kana, CJK unified
// ideographs, Hangul syllables and half/full-width forms weigh 1 token each,
// every other character 1/4; the sum is rounded up, at least 1 for a
// non-empty text.
class DefaultEstimator final : public TokenEstimator {
 public:
  std::uint64_t measure_text(std::string_view text) const override;
};

}  // namespace kyv::tool_runtime_core
