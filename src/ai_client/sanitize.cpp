#include "ai_client/sanitize.h"

#include <algorithm>
#include <span>

#include "core/utf8.h"

namespace kyv::ai_client {
namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kStampOpen = "【发送时间：";
constexpr std::string_view kStampClose = "】";

struct TagPair {
  std::string_view open;
  std::string_view close;
};
constexpr TagPair kTagPairs[] = {{"<thinking>", "</thinking>"}, {"<think>", "</think>"}};
constexpr std::string_view kFenceOpeners[] = {"```reasoning", "```think", "```thought"};

// Block kinds of the reasoning text, in the order the rules pick them.
constexpr std::string_view kKindOpeners[] = {"<thinking>", "<think>", "```reasoning", "```think", "```thought"};
constexpr std::string_view kKindClosers[] = {"</thinking>", "</think>", kFence, kFence, kFence};

constexpr std::string_view kHoldBackMarkers[] = {"```reasoning", "```think", "```thought", "<thinking>",
                                                 "</thinking>",  "<think>",  "</think>"};
constexpr std::string_view kHoldBackToolMarkers[] = {"<tool_call>", "</tool_call>", "<function",
                                                     "</function>", "<parameter",   "</parameter>"};

struct Stripped {
  std::string text;
  bool cut = false;  // an opener without its closer cut the text
};

// One tag pair: each opener with its first closer after it is removed; an
// opener without one cuts the text.
bool remove_tag_pairs(std::string& s, std::string_view open, std::string_view close, bool& cut) {
  bool changed = false;
  for (size_t p; (p = s.find(open)) != std::string::npos;) {
    size_t q = s.find(close, p + open.size());
    if (q == std::string::npos) {
      s.resize(p);
      cut = true;
    } else {
      s.erase(p, q + close.size() - p);
    }
    changed = true;
  }
  return changed;
}

bool remove_fenced(std::string& s, std::string_view opener, bool& cut) {
  bool changed = false;
  for (size_t p; (p = s.find(opener)) != std::string::npos;) {
    size_t lf = s.find('\n', p + opener.size());
    size_t close = lf == std::string::npos ? std::string::npos : s.find(kFence, lf + 1);
    if (close == std::string::npos) {
      s.resize(p);
      cut = true;
    } else {
      s.erase(p, close + kFence.size() - p);
    }
    changed = true;
  }
  return changed;
}

Stripped strip_core(std::string_view text, bool hide_tool_call_markup) {
  Stripped out{std::string(text), false};
  std::string& s = out.text;
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& pair : kTagPairs) changed |= remove_tag_pairs(s, pair.open, pair.close, out.cut);
    for (auto opener : kFenceOpeners) changed |= remove_fenced(s, opener, out.cut);
    if (hide_tool_call_markup) changed |= remove_tag_pairs(s, "<tool_call>", "</tool_call>", out.cut);
  }
  return out;
}

// Length of the longest proper prefix of `marker` that ends `text`.
size_t partial_suffix(std::string_view text, std::string_view marker) {
  for (size_t k = std::min(marker.size() - 1, text.size()); k >= 1; --k)
    if (text.ends_with(marker.substr(0, k))) return k;
  return 0;
}

void hold_back_partial_marker(std::string& s, bool hide_tool_call_markup) {
  for (bool again = true; again;) {
    again = false;
    auto try_markers = [&](std::span<const std::string_view> markers) {
      for (auto marker : markers) {
        if (size_t k = partial_suffix(s, marker)) {
          s.resize(s.size() - k);
          return true;
        }
      }
      return false;
    };
    again = try_markers(kHoldBackMarkers) || (hide_tool_call_markup && try_markers(kHoldBackToolMarkers));
  }
}

bool ends_with_any_partial_marker(std::string_view s) {
  for (auto m : kHoldBackMarkers)
    if (partial_suffix(s, m)) return true;
  for (auto m : kHoldBackToolMarkers)
    if (partial_suffix(s, m)) return true;
  return false;
}

struct Extracted {
  std::vector<std::pair<size_t, std::string>> blocks;  // (kind, text) in collection order
  bool cut = false;
  bool kinds_in_order = true;  // never went back to an earlier kind
  std::string rest;            // the working copy when done
};

Extracted extract_blocks(std::string_view text, bool streaming) {
  Extracted out;
  std::string& s = out.rest;
  s.assign(text);
  size_t last_kind = 0;
  auto add = [&](size_t kind, std::string_view block) {
    block = utf8::trim(block);
    if (!block.empty()) out.blocks.emplace_back(kind, std::string(block));
  };
  for (;;) {
    size_t kind = std::size(kKindOpeners);
    for (size_t k = 0; k < std::size(kKindOpeners); ++k) {
      if (s.find(kKindOpeners[k]) != std::string::npos) {
        kind = k;
        break;
      }
    }
    if (kind == std::size(kKindOpeners)) break;
    if (kind < last_kind) out.kinds_in_order = false;
    last_kind = kind;
    std::string_view open = kKindOpeners[kind];
    size_t start = s.find(open);
    size_t content;
    if (kind < 2) {
      content = start + open.size();
    } else {
      size_t lf = s.find('\n', start + open.size());
      if (lf == std::string::npos) {
        s.resize(start);
        out.cut = true;
        continue;
      }
      content = lf + 1;
    }
    std::string_view close = kKindClosers[kind];
    size_t end = s.find(close, content);
    if (end != std::string::npos) {
      add(kind, std::string_view(s).substr(content, end - content));
      s.erase(start, end + close.size() - start);
    } else {
      if (streaming && content < s.size()) add(kind, std::string_view(s).substr(content));
      s.resize(start);
      out.cut = true;
    }
  }
  return out;
}

void append_joined(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out += "\n\n";
  out += part;
}

// Whether more text can no longer change what the stamp rule keeps of the
// start of this text.
bool stamp_rule_settled(std::string_view text) {
  std::string_view rest = text;
  for (;;) {
    std::string_view t = utf8::trim_start(rest);
    if (t.empty()) return false;
    if (t.size() < kStampOpen.size()) return !kStampOpen.starts_with(t);
    if (!t.starts_with(kStampOpen)) return true;
    size_t end = t.find(kStampClose, kStampOpen.size());
    if (end == std::string_view::npos) return false;
    rest = t.substr(end + kStampClose.size());
  }
}

// Whether rules(text + more) = rules(text) + rules(more) for any more text:
// no block left open, no partial marker at the end (of the text, of what the
// rules leave of it), blocks collected kind by kind, and the stamp rule
// settled (or settled earlier).
bool is_closed(std::string_view text, const Stripped& core, const Extracted& extracted, bool stamps_decided) {
  return !core.cut && !extracted.cut && extracted.kinds_in_order && !ends_with_any_partial_marker(core.text) &&
         !ends_with_any_partial_marker(text) && !ends_with_any_partial_marker(extracted.rest) &&
         (stamps_decided || stamp_rule_settled(core.text));
}

// Inside an open tag block of this kind, these are the only texts that can
// change what the rules make of it: its closer, and for <think> an opener of
// the kind collected before it.
std::span<const std::string_view> open_block_breakers(size_t kind) {
  static constexpr std::string_view kThinking[] = {"</thinking>"};
  static constexpr std::string_view kThink[] = {"</think>", "<thinking>"};
  if (kind == 0) return kThinking;
  return kThink;
}

constexpr size_t kLongestBreaker = 11;

bool contains_breaker(std::string_view text, size_t kind) {
  for (auto marker : open_block_breakers(kind))
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

// One pass over valid UTF-8: the end of the last non-white-space character,
// and the start of the first, if any.
void scan_trim(std::string_view text, size_t offset, std::optional<size_t>& first, size_t& end_after_last) {
  for (size_t at = 0; at < text.size();) {
    utf8::Decoded d = utf8::decode_one(text.substr(at));
    if (!utf8::is_whitespace(d.ch)) {
      if (!first) first = offset + at;
      end_after_last = offset + at + d.len;
    }
    at += d.len;
  }
}

// The new part of `now` after `before`, or "" when `before` is no prefix of it.
std::string_view new_part(std::string_view now, std::string_view before) {
  return now.starts_with(before) ? now.substr(before.size()) : std::string_view();
}

}  // namespace

std::string strip_hidden_blocks_internal(std::string_view text, bool streaming, bool hide_tool_call_markup) {
  Stripped stripped = strip_core(text, hide_tool_call_markup);
  if (streaming) hold_back_partial_marker(stripped.text, hide_tool_call_markup);
  return std::move(stripped.text);
}

std::string extract_think_blocks_internal(std::string_view text, bool streaming) {
  std::string out;
  for (auto& [kind, block] : extract_blocks(text, streaming).blocks) append_joined(out, block);
  return out;
}

std::string strip_leading_sent_at_lines(std::string_view text) {
  std::string_view rest = text;
  bool removed = false;
  for (;;) {
    std::string_view t = utf8::trim_start(rest);
    if (!t.starts_with(kStampOpen)) break;
    size_t end = t.find(kStampClose, kStampOpen.size());
    if (end == std::string_view::npos) return {};
    rest = t.substr(end + kStampClose.size());
    removed = true;
  }
  if (!removed) return std::string(text);
  return std::string(utf8::trim_start(rest));
}

std::string sanitize_llm_output(std::string_view text) {
  return strip_leading_sent_at_lines(strip_hidden_blocks_internal(text, false, false));
}

std::string strip_think_blocks(std::string_view text) {
  return std::string(utf8::trim(sanitize_llm_output(text)));
}

StreamingLlmOutputSanitizer::Delta StreamingLlmOutputSanitizer::push_content_chunk(std::string_view chunk) {
  if (open_block_.active) {
    size_t window_start = raw_text_.size() - std::min(raw_text_.size() - open_block_.content_start, kLongestBreaker - 1);
    std::string window = raw_text_.substr(window_start) + std::string(chunk);
    raw_text_.append(chunk);
    if (utf8::is_valid(chunk) && !contains_breaker(window, open_block_.kind)) return push_into_open_block(chunk);
    open_block_.active = false;
  } else {
    raw_text_.append(chunk);
  }
  std::string_view tail = std::string_view(raw_text_).substr(frozen_raw_);

  // Visible text: the frozen part is final, so only the tail is recomputed.
  Stripped core = strip_core(tail, hide_tool_call_markup_);
  std::string tail_visible = core.text;
  hold_back_partial_marker(tail_visible, hide_tool_call_markup_);
  if (!stamps_decided_) tail_visible = strip_leading_sent_at_lines(tail_visible);

  Delta delta;
  std::string_view shown_tail = std::string_view(emitted_visible_).substr(frozen_visible_len_);
  if (shown_tail.size() <= tail_visible.size() && tail_visible.starts_with(shown_tail)) {
    delta.visible = tail_visible.substr(shown_tail.size());
    emitted_visible_.append(delta.visible);
  } else {
    emitted_visible_.resize(frozen_visible_len_);
    emitted_visible_.append(tail_visible);
  }

  // Reasoning blocks: frozen blocks per kind, then the tail's, kind by kind.
  Extracted extracted = extract_blocks(tail, true);
  KindLists tail_blocks;
  for (auto& [kind, block] : extracted.blocks) tail_blocks[kind].push_back(std::move(block));
  bool tail_has_blocks = !extracted.blocks.empty();
  // Unchanged frozen blocks and no tail blocks now or last time: the text is
  // the same as last time, and rebuilding it would cost the whole reasoning.
  bool unchanged = !tail_has_blocks && !thinking_had_tail_ && thinking_frozen_count_ == frozen_block_count_ &&
                   extracted.kinds_in_order;
  if (!unchanged) {
    std::string thinking;
    if (extracted.kinds_in_order) {
      thinking = join_thinking(tail_blocks);
    } else {
      // Removing one block formed an opener of an earlier kind: the order of
      // the blocks is no longer per part, so read the whole content.
      thinking = extract_think_blocks_internal(raw_text_, true);
    }
    delta.thinking = std::string(new_part(thinking, emitted_thinking_));
    emitted_thinking_ = std::move(thinking);
  }
  thinking_had_tail_ = tail_has_blocks || !extracted.kinds_in_order;
  thinking_frozen_count_ = frozen_block_count_;

  // Freeze the tail when it is closed: no block left open, no partial marker
  // at its end and the stamp rule settled. Then rules(frozen + more) =
  // rules(frozen) + rules(more), and later chunks only look at what follows.
  bool closed = is_closed(tail, core, extracted, stamps_decided_);
  if (closed) {
    frozen_raw_ = raw_text_.size();
    frozen_visible_len_ = emitted_visible_.size();
    stamps_decided_ = true;
    for (size_t kind = 0; kind < kKinds; ++kind) {
      for (auto& block : tail_blocks[kind]) {
        frozen_blocks_[kind].push_back(std::move(block));
        ++frozen_block_count_;
      }
    }
    // The joined text is unchanged by freezing; the next chunk compares
    // against the new frozen count.
    thinking_frozen_count_ = frozen_block_count_;
    thinking_had_tail_ = false;
  } else {
    try_enter_open_block();
  }
  return delta;
}

// While the tail is one open tag block that nothing in it can close or
// reorder, its visible text stays empty and its reasoning is the block's
// trimmed text: a new chunk only extends it, so only the chunk is looked at.
StreamingLlmOutputSanitizer::Delta StreamingLlmOutputSanitizer::push_into_open_block(std::string_view chunk) {
  Delta delta;
  size_t offset = raw_text_.size() - chunk.size();
  bool had_block = open_block_.first_non_space.has_value();
  size_t old_end = open_block_.end_after_last_non_space;
  scan_trim(chunk, offset, open_block_.first_non_space, open_block_.end_after_last_non_space);
  if (!open_block_.first_non_space) return delta;
  if (!had_block) {
    if (!emitted_thinking_.empty()) delta.thinking = "\n\n";
    delta.thinking.append(raw_text_, *open_block_.first_non_space,
                          open_block_.end_after_last_non_space - *open_block_.first_non_space);
  } else {
    delta.thinking.append(raw_text_, old_end, open_block_.end_after_last_non_space - old_end);
  }
  emitted_thinking_.append(delta.thinking);
  thinking_had_tail_ = true;
  return delta;
}

void StreamingLlmOutputSanitizer::try_enter_open_block() {
  std::string_view tail = std::string_view(raw_text_).substr(frozen_raw_);
  size_t kind = 0;
  size_t start = tail.find(kKindOpeners[0]);
  if (start == std::string_view::npos) {
    kind = 1;
    start = tail.find(kKindOpeners[1]);
    if (start == std::string_view::npos) return;
  }
  size_t content_start = start + kKindOpeners[kind].size();
  std::string_view content = tail.substr(content_start);
  if (contains_breaker(content, kind) || !utf8::is_valid(content)) return;

  // What precedes the opener must be closed on its own, so it can be frozen.
  // (With nothing before it, the stamp rule may stay open: the block shows
  // nothing, and leaving this path recomputes from the opener on.)
  std::string_view before = tail.substr(0, start);
  Stripped core = strip_core(before, hide_tool_call_markup_);
  Extracted extracted = extract_blocks(before, false);
  if (start > 0 && !is_closed(before, core, extracted, stamps_decided_)) return;
  for (auto& [block_kind, block] : extracted.blocks)
    if (block_kind > kind) return;
  for (size_t later = kind + 1; later < kKinds; ++later)
    if (!frozen_blocks_[later].empty()) return;

  // The texts shown so far must be exactly frozen part + open block.
  std::optional<size_t> first;
  size_t end_after_last = 0;
  scan_trim(content, frozen_raw_ + content_start, first, end_after_last);
  KindLists before_blocks;
  for (auto& [block_kind, block] : extracted.blocks) before_blocks[block_kind].push_back(block);
  std::string base = join_thinking(before_blocks);
  std::string expected = base;
  if (first) append_joined(expected, std::string_view(raw_text_).substr(*first, end_after_last - *first));
  if (expected != emitted_thinking_) return;

  size_t content_start_in_raw = frozen_raw_ + content_start;
  if (start > 0) {
    frozen_raw_ += start;
    frozen_visible_len_ = emitted_visible_.size();
    stamps_decided_ = true;
  } else if (emitted_visible_.size() != frozen_visible_len_) {
    return;
  }
  for (size_t k = 0; k < kKinds; ++k) {
    for (auto& block : before_blocks[k]) {
      frozen_blocks_[k].push_back(std::move(block));
      ++frozen_block_count_;
    }
  }
  thinking_frozen_count_ = frozen_block_count_;
  thinking_had_tail_ = first.has_value();
  open_block_ = OpenBlock{true, kind, content_start_in_raw, first, end_after_last};
}

std::string StreamingLlmOutputSanitizer::join_thinking(const KindLists& tail) const {
  std::string out;
  for (size_t kind = 0; kind < kKinds; ++kind) {
    for (const auto& block : frozen_blocks_[kind]) append_joined(out, block);
    for (const auto& block : tail[kind]) append_joined(out, block);
  }
  return out;
}

std::string StreamingLlmOutputSanitizer::push_reasoning_chunk(std::string_view chunk) {
  api_reasoning_.append(chunk);
  return std::string(chunk);
}

std::string StreamingLlmOutputSanitizer::thinking_full() const {
  std::string out = extract_think_blocks_internal(raw_text_, false);
  append_joined(out, api_reasoning_);
  return out;
}

std::string StreamingLlmOutputSanitizer::finish() && { return sanitize_llm_output(raw_text_); }

}  // namespace kyv::ai_client
