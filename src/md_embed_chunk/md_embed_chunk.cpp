#include "md_embed_chunk/md_embed_chunk.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/utf8.h"

namespace kyv::md_embed_chunk {

namespace {

bool is_blank(std::string_view s) {
  for (char32_t c : utf8::chars(s))
    if (!utf8::is_whitespace(c)) return false;
  return true;
}

size_t chars_of(std::string_view s) { return utf8::char_count(s); }

std::string without_crlf(std::string_view text) {
  if (text.find("\r\n") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Byte offsets of every character start, plus the end: a text cut by
// character index without walking it again.
struct CharIndex {
  std::string_view text;
  std::vector<uint32_t> starts;  // starts[i] = byte offset of character i; back() = size (texts stay far below 4 GiB)
  explicit CharIndex(std::string_view t) : text(t) {
    starts.reserve(t.size() + 1);
    for (auto it = utf8::chars(t).begin(); it.offset() < t.size(); ++it) starts.push_back(static_cast<uint32_t>(it.offset()));
    starts.push_back(static_cast<uint32_t>(t.size()));
  }
  size_t size() const { return starts.size() - 1; }
  std::string_view slice(size_t from, size_t to) const { return text.substr(starts[from], starts[to] - starts[from]); }
  char32_t at(size_t i) const { return utf8::decode_one(text.substr(starts[i])).ch; }
  // Characters before the byte offset (which lies on a character start).
  size_t char_of_byte(size_t byte) const {
    return static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), static_cast<uint32_t>(byte)) -
                               starts.begin());
  }
};

bool is_sentence_break(char32_t c) {
  switch (c) {
    case U'!': case U',': case U'.': case U';': case U'?':
    case U'\uFF01': case U'\uFF0C': case U'\uFF1B': case U'\uFF1F': case U'\u3002':
      return true;
    default:
      return false;
  }
}

bool is_fence_line(std::string_view line) {
  size_t i = line.find_first_not_of(" \t");
  return i != std::string_view::npos && line.substr(i).starts_with("```");
}

struct Span {
  bool code = false;
  std::string text;
};

std::vector<Span> split_spans(std::string_view text) {
  std::vector<Span> spans;
  std::string prose, code;
  bool in_fence = false;
  size_t pos = 0;
  while (true) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    bool fence = is_fence_line(line);
    if (!in_fence && !fence) {
      prose.append(line).push_back('\n');
    } else if (!in_fence) {
      if (!is_blank(prose)) spans.push_back({false, std::move(prose)});
      prose.clear();
      code.assign(line).push_back('\n');
      in_fence = true;
    } else if (!fence) {
      code.append(line).push_back('\n');
    } else {
      code.append(line).push_back('\n');
      if (!is_blank(code)) spans.push_back({true, std::move(code)});
      code.clear();
      in_fence = false;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (in_fence && !is_blank(code)) prose += code;  // an unclosed fence is prose
  if (!is_blank(prose)) spans.push_back({false, std::move(prose)});
  return spans;
}

std::vector<std::string> split_blocks(std::string_view span) {
  std::vector<std::string> blocks;
  std::string block;
  bool after_lf = false;
  auto end_block = [&] {
    size_t keep = block.find_last_not_of('\n');
    block.resize(keep == std::string::npos ? 0 : keep + 1);
    if (!is_blank(block)) blocks.push_back(std::move(block));
    block.clear();
    after_lf = false;
  };
  for (char c : span) {  // line feeds and carriage returns are single bytes in UTF-8
    if (c == '\r') continue;
    if (c == '\n') {
      if (after_lf) {
        end_block();
      } else {
        block.push_back('\n');
        after_lf = true;
      }
      continue;
    }
    block.push_back(c);
    after_lf = false;
  }
  end_block();
  return blocks;
}

void cut_line_at_sentences(std::string_view line, size_t max, size_t ov, std::vector<std::string>& out) {
  CharIndex idx(line);
  size_t n = idx.size();
  size_t start = 0;
  while (true) {
    size_t window_end = std::min(start + max, n);
    size_t end = window_end;
    for (size_t j = window_end; j > start; --j)
      if (is_sentence_break(idx.at(j - 1))) {
        end = j;
        break;
      }
    if (end == start) end = std::min(start + 1, n);
    std::string_view piece = idx.slice(start, end);
    if (!is_blank(piece)) out.emplace_back(piece);
    if (end >= n) break;
    start = std::max(start + 1, end < ov ? 0 : end - ov);
  }
}

class ProsePacker {
 public:
  ProsePacker(size_t max, size_t ov, std::vector<std::string>& out) : max_(max), ov_(ov), out_(out) {}

  void add(const std::string& block) {
    size_t n = chars_of(block);
    if (n > max_) return add_over_long(block);
    if (count_ == 0) {
      current_ = block;
      count_ = n;
    } else if (count_ + 2 + n <= max_) {
      current_.append("\n\n").append(block);
      count_ += 2 + n;
    } else {
      emit_and_keep_tail();
      if (count_ > 0 && count_ + 2 + n <= max_) {
        current_.append("\n\n").append(block);
        count_ += 2 + n;
      } else {
        current_ = block;
        count_ = n;
      }
    }
  }

  void finish() {
    if (!is_blank(current_)) out_.push_back(std::move(current_));
  }

 private:
  void emit_and_keep_tail() {
    if (is_blank(current_)) {
      current_.clear();
      count_ = 0;
      return;
    }
    std::string tail = overlap_tail(current_, ov_);
    out_.push_back(std::move(current_));
    current_ = std::move(tail);
    count_ = chars_of(current_);
  }

  void add_over_long(const std::string& block) {
    if (count_ > 0) emit_and_keep_tail();  // the tail stays current after this block
    std::vector<std::string> pieces;
    std::string buffer;
    size_t c = 0;
    auto flush = [&] {
      if (!is_blank(buffer)) pieces.push_back(buffer);
    };
    size_t pos = 0;
    std::string_view text(block);
    while (true) {
      size_t nl = text.find('\n', pos);
      std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      size_t k = chars_of(line);
      if (line.empty()) {
        if (c > 0) {
          buffer.push_back('\n');
          c += 1;
        }
      } else if (k > max_) {
        if (c > 0) {
          flush();
          buffer.clear();
          c = 0;
        }
        cut_line_at_sentences(line, max_, ov_, pieces);
      } else if (c > 0 && c + 1 + k > max_) {
        flush();
        buffer.assign(line);
        c = k;
      } else {
        if (c > 0) {
          buffer.push_back('\n');
          c += 1;
        }
        buffer.append(line);
        c += k;
      }
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
    flush();
    for (auto& piece : pieces) {
      if (chars_of(piece) > max_) {
        for (auto& w : hard_split_with_overlap(piece, max_, ov_)) out_.push_back(std::move(w));
      } else if (!is_blank(piece)) {
        out_.push_back(std::move(piece));
      }
    }
  }

  size_t max_;
  size_t ov_;
  std::vector<std::string>& out_;
  std::string current_;
  size_t count_ = 0;  // characters of current_
};

// First occurrences of chunk texts at or after a byte position. Most chunks
// lie just after the position and are found by a short forward search; a
// chunk that is not a verbatim part of the text (blocks joined across an
// over-long line, dropped carriage returns) would need two scans of the whole
// text to prove it absent, so those lookups go through an index of every
// position by its first 8 bytes, built once on first need.
class OccurrenceFinder {
 public:
  explicit OccurrenceFinder(std::string_view hay) : hay_(hay) {}

  // The first occurrence at or after |from|, else the first one at all.
  size_t first_occurrence(std::string_view needle, size_t from) {
    if (from > hay_.size()) from = hay_.size();
    size_t window = needle.size() * 4 + kNearBytes;
    if (needle.size() < kKeyBytes || hay_.size() - from <= window || hay_.size() > UINT32_MAX) {
      size_t found = find_in(needle, from, hay_.size());
      return found != std::string_view::npos ? found : find_in(needle, 0, hay_.size());
    }
    size_t near = find_in(needle, from, from + window + needle.size());
    if (near != std::string_view::npos) return near;
    build();
    // Look the needle up by its rarest 8-byte piece: a piece at needle byte
    // j stands at text byte p + j of every occurrence p.
    size_t best_j = 0, best_size = SIZE_MAX;
    for (size_t j = 0, probes = 0; j + kKeyBytes <= needle.size() && probes < kMaxProbes; ++j) {
      if ((static_cast<unsigned char>(needle[j]) & 0xC0) == 0x80) continue;
      ++probes;
      size_t b = bucket_of(key_at(needle.data() + j));
      size_t size = bucket_starts_[b + 1] - bucket_starts_[b];
      if (size < best_size) {
        best_size = size;
        best_j = j;
      }
      if (size <= 1) break;
    }
    uint64_t key = key_at(needle.data() + best_j);
    size_t b = bucket_of(key);
    auto bucket_begin = positions_.begin() + bucket_starts_[b];
    auto bucket_end = positions_.begin() + bucket_starts_[b + 1];
    auto matches = [&](uint32_t q) {
      if (q < best_j || key_at(hay_.data() + q) != key) return false;
      size_t p = q - best_j;
      return p + needle.size() <= hay_.size() && hay_.compare(p, needle.size(), needle) == 0;
    };
    auto split = std::lower_bound(bucket_begin, bucket_end, static_cast<uint32_t>(from + best_j));
    if (auto it = std::find_if(split, bucket_end, matches); it != bucket_end) return *it - best_j;
    if (auto it = std::find_if(bucket_begin, split, matches); it != split) return *it - best_j;
    return std::string_view::npos;
  }

 private:
  static constexpr size_t kKeyBytes = 8;
  static constexpr size_t kNearBytes = 16 * 1024;
  static constexpr size_t kMaxProbes = 256;

  // First occurrence starting in [from, to − needle size].
  size_t find_in(std::string_view needle, size_t from, size_t to) const {
    to = std::min(to, hay_.size());
    if (from > to) return std::string_view::npos;
    const void* hit = memmem(hay_.data() + from, to - from, needle.data(), needle.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay_.data()) : std::string_view::npos;
  }

  static uint64_t key_at(const char* p) {
    uint64_t k;
    std::memcpy(&k, p, kKeyBytes);
    return k;
  }
  size_t bucket_of(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }

  void build() {
    if (built_) return;
    built_ = true;
    size_t n = hay_.size() - kKeyBytes + 1;  // positions with a whole key after them
    size_t bits = 1;
    while ((size_t{1} << bits) < n / 2 + 1) ++bits;
    shift_ = 64 - static_cast<int>(bits);
    bucket_starts_.assign((size_t{1} << bits) + 1, 0);
    auto is_start = [&](size_t p) { return (static_cast<unsigned char>(hay_[p]) & 0xC0) != 0x80; };
    for (size_t p = 0; p < n; ++p)
      if (is_start(p)) ++bucket_starts_[bucket_of(key_at(hay_.data() + p)) + 1];
    for (size_t b = 1; b < bucket_starts_.size(); ++b) bucket_starts_[b] += bucket_starts_[b - 1];
    positions_.resize(bucket_starts_.back());
    std::vector<uint32_t> fill(bucket_starts_.begin(), bucket_starts_.end() - 1);
    for (size_t p = 0; p < n; ++p)  // ascending, so each bucket is sorted
      if (is_start(p)) positions_[fill[bucket_of(key_at(hay_.data() + p))]++] = static_cast<uint32_t>(p);
  }

  std::string_view hay_;
  bool built_ = false;
  int shift_ = 63;
  std::vector<uint32_t> bucket_starts_;
  std::vector<uint32_t> positions_;
};

}  // namespace

std::string overlap_tail(std::string_view text, size_t n) {
  if (text.empty() || n == 0) return {};
  size_t pos = text.size();
  size_t taken = 0;
  while (pos > 0 && taken < n) {
    size_t start = utf8::floor_char_boundary(text, pos - 1);
    pos = start;
    ++taken;
  }
  return std::string(text.substr(pos));
}

std::vector<std::string> hard_split_with_overlap(std::string_view text, size_t max, size_t overlap) {
  std::vector<std::string> out;
  if (max == 0) return out;
  size_t o = std::min(max - 1, overlap);
  CharIndex idx(text);
  size_t n = idx.size();
  if (n == 0) return out;
  size_t start = 0;
  while (true) {
    size_t end = std::min(start + max, n);
    std::string_view window = idx.slice(start, end);
    if (!is_blank(window)) out.emplace_back(window);
    if (end >= n) break;
    start = std::max(start + 1, end < o ? 0 : end - o);
  }
  return out;
}

std::vector<std::string> chunk_markdown_for_embed(std::string_view text, size_t max, size_t overlap) {
  std::vector<std::string> out;
  if (max == 0) return out;
  size_t ov = std::min(max - 1, overlap);
  std::string normalized = without_crlf(text);
  for (auto& span : split_spans(normalized)) {
    if (span.code) {
      if (chars_of(span.text) <= max) {
        out.push_back(std::move(span.text));
      } else {
        for (auto& w : hard_split_with_overlap(span.text, max, ov)) out.push_back(std::move(w));
      }
      continue;
    }
    ProsePacker packer(max, ov, out);
    for (const auto& block : split_blocks(span.text)) packer.add(block);
    packer.finish();
  }
  std::erase_if(out, [](const std::string& s) { return is_blank(s); });
  return out;
}

std::vector<EmbedChunk> chunk_markdown_with_offsets(std::string_view text, size_t max, size_t overlap) {
  std::string normalized = without_crlf(text);
  size_t o = max == 0 ? 0 : std::min(max - 1, overlap);
  std::vector<EmbedChunk> out;
  auto chunks = chunk_markdown_for_embed(text, max, overlap);
  if (chunks.empty()) return out;
  CharIndex idx(normalized);
  OccurrenceFinder finder(normalized);
  size_t cursor = 0;
  for (auto& chunk : chunks) {
    if (is_blank(chunk)) continue;
    size_t offset = 0;
    if (!normalized.empty()) {
      size_t from_char = cursor <= o ? 0 : cursor - o;
      size_t from_byte = from_char <= idx.size() ? idx.starts[from_char] : normalized.size();
      size_t found = finder.first_occurrence(chunk, from_byte);
      if (found != std::string_view::npos) offset = idx.char_of_byte(found);
    }
    size_t n = chars_of(chunk);
    size_t step = std::max<size_t>(1, n > o ? n - o : 0);
    cursor = offset > std::numeric_limits<size_t>::max() - step ? std::numeric_limits<size_t>::max() : offset + step;
    out.push_back({std::move(chunk), offset});
  }
  return out;
}

}  // namespace kyv::md_embed_chunk
