// Server-sent events: an incremental parser of the text/event-stream format.
//
// Bytes go in as they arrive, in chunks of any size (a line, or a CRLF pair,
// may be split between chunks); complete events come out. Lines end with LF,
// CRLF or CR. A blank line ends an event; "data" lines are joined with "\n";
// one space after the colon is dropped; lines starting with ':' are comments.
// An event without any "data" line is not dispatched. The id is the last one
// the stream set, so it carries over to later events.
//
// A line or an event that grows past a bound without ending (a misbehaving
// peer) fails the stream: error() then holds the text and further bytes are
// ignored, so memory stays bounded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyv::sse {

struct Event {
  std::string event;  // the "event" field; empty when the stream named none
  std::string data;
  std::string id;     // the last event id seen on the stream

  bool operator==(const Event&) const = default;
};

inline constexpr size_t kMaxEventBytes = 16 * 1024 * 1024;

class Parser {
 public:
  explicit Parser(size_t max_event_bytes = kMaxEventBytes) : max_event_bytes_(max_event_bytes) {}

  // Parses more bytes; returns the events they complete, in order.
  std::vector<Event> feed(std::string_view bytes);
  // Same, appending to `out` (lets a hot loop reuse one vector).
  void feed(std::string_view bytes, std::vector<Event>& out);

  // The stream has ended: a last event that was not followed by a blank line
  // (the pending partial line included), if there is one. The parser is ready
  // for a new stream afterwards.
  std::optional<Event> finish();

  // Set once a line or an event outgrew the bound; the stream is then over.
  const std::optional<std::string>& error() const { return error_; }

 private:
  void line(std::string_view text, std::vector<Event>& out);
  void dispatch(std::vector<Event>& out);
  bool over_bound(size_t size);

  size_t max_event_bytes_;
  std::optional<std::string> error_;

  std::string partial_;        // an unterminated line carried between chunks
  bool skip_lf_ = false;       // the last chunk ended in CR; a leading LF belongs to it
  bool at_stream_start_ = true;  // a leading byte-order mark is dropped
  std::string event_;
  std::string data_;
  bool has_data_ = false;
  std::string last_id_;
};

}  // namespace kyv::sse
