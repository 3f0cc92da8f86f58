// Separating what the user may see of a model's answer from its reasoning.
//
// Models mix reasoning into their text: tag pairs (<thinking>, <think>),
// fenced blocks (```reasoning, ```think, ```thought) and, on some endpoints,
// tool calls written as <tool_call> markup. The whole-text functions below
// define the result; the streaming sanitiser produces exactly the same deltas
// as re-running them on the whole answer after every chunk, but only looks at
// the part of the answer that can still change (see StreamingLlmOutputSanitizer).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyv::ai_client {

// The visible text: reasoning blocks removed (an unclosed one cuts the text
// at its opener). `streaming` also holds back a trailing partial marker, since
// the next chunk decides what it is; `hide_tool_call_markup` removes
// <tool_call> blocks too.
std::string strip_hidden_blocks_internal(std::string_view text, bool streaming, bool hide_tool_call_markup);

// The reasoning blocks, trimmed and joined with "\n\n": all <thinking> blocks
// first, then <think>, then the fenced kinds. With `streaming`, an unclosed
// block counts up to the end of the text.
std::string extract_think_blocks_internal(std::string_view text, bool streaming);

// A complete answer: hidden blocks and leading send-time stamps removed.
std::string sanitize_llm_output(std::string_view text);
// The same, trimmed.
std::string strip_think_blocks(std::string_view text);

// Leading send-time stamps "【发送时间：…】" (and the white space after each)
// removed; a text that does not begin with one comes back unchanged.
std::string strip_leading_sent_at_lines(std::string_view text);

// The filter of one streamed answer, fed chunk by chunk.
//
// Work per chunk is proportional to the chunk plus the part of the answer
// that is still "open" (an unclosed block, a partial marker, a send-time stamp
// not yet decided). Everything before the last point where the answer was
// closed is frozen: its visible text and reasoning blocks no longer change,
// because the whole-text rules then give prefix + rules(rest).
class StreamingLlmOutputSanitizer {
 public:
  explicit StreamingLlmOutputSanitizer(bool hide_tool_call_markup = false)
      : hide_tool_call_markup_(hide_tool_call_markup) {}

  struct Delta {
    std::string visible;
    std::string thinking;
  };

  // Appends a content chunk; returns the newly visible text and the newly
  // revealed block reasoning (each empty when the text changed behind what
  // was already shown).
  Delta push_content_chunk(std::string_view chunk);
  std::string push_chunk(std::string_view chunk) { return push_content_chunk(chunk).visible; }

  // Appends a chunk of the endpoint's own reasoning field; returns its new part.
  std::string push_reasoning_chunk(std::string_view chunk);

  // Block reasoning of the whole content (closed blocks only), then the
  // endpoint's reasoning, joined with "\n\n".
  std::string thinking_full() const;
  // The final visible text (tool markup kept).
  std::string finish() &&;

  const std::string& emitted_visible() const { return emitted_visible_; }
  const std::string& raw_text() const { return raw_text_; }
  const std::string& api_reasoning() const { return api_reasoning_; }

 private:
  static constexpr size_t kKinds = 5;
  using KindLists = std::array<std::vector<std::string>, kKinds>;

  std::string join_thinking(const KindLists& tail) const;
  Delta push_into_open_block(std::string_view chunk);
  void try_enter_open_block();

  // The tail is one open <think>/<thinking> block (see push_into_open_block).
  struct OpenBlock {
    bool active = false;
    size_t kind = 0;
    size_t content_start = 0;                // in raw_text_
    std::optional<size_t> first_non_space;   // in raw_text_
    size_t end_after_last_non_space = 0;     // in raw_text_
  };
  OpenBlock open_block_;

  bool hide_tool_call_markup_;
  std::string raw_text_;
  std::string api_reasoning_;

  // raw_text_[frozen_raw_ .. ] is the open tail; before it everything is final.
  size_t frozen_raw_ = 0;
  bool stamps_decided_ = false;        // the frozen visible text settled the stamp rule
  size_t frozen_visible_len_ = 0;      // emitted_visible_[0 .. this) is final
  KindLists frozen_blocks_;            // reasoning blocks of the frozen part, per kind
  size_t frozen_block_count_ = 0;
  size_t thinking_frozen_count_ = 0;  // frozen_block_count_ when emitted_thinking_ was built
  bool thinking_had_tail_ = false;    // emitted_thinking_ held blocks of the then tail

  std::string emitted_visible_;
  std::string emitted_thinking_;
};

}  // namespace kyv::ai_client
