#include "core/sse.h"

#include <cstring>

#include <fmt/format.h>

namespace kyv::sse {

std::vector<Event> Parser::feed(std::string_view bytes) {
  std::vector<Event> out;
  feed(bytes, out);
  return out;
}

void Parser::feed(std::string_view bytes, std::vector<Event>& out) {
  if (error_) return;
  if (at_stream_start_ && !bytes.empty()) {
    // The byte-order mark may itself arrive split; wait until we can tell.
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (partial_.size() + bytes.size() < kBom.size() &&
        kBom.starts_with(partial_ + std::string(bytes))) {
      partial_.append(bytes);
      return;
    }
    std::string head = partial_ + std::string(bytes.substr(0, std::min(bytes.size(), kBom.size())));
    at_stream_start_ = false;
    if (head.starts_with(kBom)) {
      size_t from_bytes = kBom.size() - partial_.size();
      partial_.clear();
      bytes.remove_prefix(from_bytes);
    }
  }
  if (skip_lf_ && !bytes.empty()) {
    if (bytes.front() == '\n') bytes.remove_prefix(1);
    skip_lf_ = false;
  }
  while (!bytes.empty()) {
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    const char* p = begin;
    while (p != end && *p != '\n' && *p != '\r') ++p;
    if (p == end) {
      if (over_bound(partial_.size() + bytes.size())) return;
      partial_.append(bytes);
      return;
    }
    std::string_view piece(begin, static_cast<size_t>(p - begin));
    size_t consumed = piece.size() + 1;
    if (*p == '\r') {
      if (p + 1 != end) {
        if (p[1] == '\n') ++consumed;
      } else {
        skip_lf_ = true;  // a CRLF split across chunks
      }
    }
    if (partial_.empty()) {
      line(piece, out);
    } else {
      partial_.append(piece);
      std::string whole = std::move(partial_);
      partial_.clear();
      line(whole, out);
    }
    bytes.remove_prefix(consumed);
    if (error_) return;
  }
}

bool Parser::over_bound(size_t size) {
  if (size <= max_event_bytes_) return false;
  error_ = fmt::format("server-sent event exceeds {} bytes without ending", max_event_bytes_);
  partial_.clear();
  partial_.shrink_to_fit();
  event_.clear();
  data_.clear();
  data_.shrink_to_fit();
  has_data_ = false;
  return true;
}

std::optional<Event> Parser::finish() {
  if (error_) return std::nullopt;
  std::vector<Event> out;
  if (!partial_.empty()) {
    std::string_view whole = partial_;
    if (at_stream_start_ && whole.starts_with("\xEF\xBB\xBF")) whole.remove_prefix(3);
    line(whole, out);  // does not touch partial_
    partial_.clear();
  }
  dispatch(out);
  skip_lf_ = false;
  at_stream_start_ = true;
  last_id_.clear();
  if (out.empty()) return std::nullopt;
  return std::move(out.back());
}

void Parser::line(std::string_view text, std::vector<Event>& out) {
  if (text.empty()) {
    dispatch(out);
    return;
  }
  if (text.front() == ':') return;  // comment (often a keep-alive)
  std::string_view field = text;
  std::string_view value;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    field = text.substr(0, colon);
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    if (over_bound(data_.size() + value.size() + 1)) return;
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  }
  // Other fields ("retry" and unknown names) carry nothing we use.
}

void Parser::dispatch(std::vector<Event>& out) {
  if (has_data_) out.push_back(Event{std::move(event_), std::move(data_), last_id_});
  event_.clear();
  data_.clear();
  has_data_ = false;
}

}  // namespace kyv::sse
