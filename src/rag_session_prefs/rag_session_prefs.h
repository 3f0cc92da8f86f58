// Run preferences of an assistant turn, readable by request id.
//
// Code far from the turn (citation preparation, the knowledge tools, the web
// image pipeline) only knows the request id of the running turn. The turn
// registers its citation switch and its web-image ingest profile here with a
// RagRunPrefsGuard for as long as its run lasts; readers fall back to fixed
// defaults for any id without an entry.
//
// Two process-wide tables, each under its own mutex, held for one map access
// only; no operation holds both. Keys are the request id byte for byte (not
// trimmed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kyv::rag_session_prefs {

// Limits of the web image pipeline for one request.
struct WebImageIngestProfile {
  size_t page_image_cap = 8;
  size_t image_page_image_cap = 4;
  size_t search_per_result_image_cap = 2;
  size_t search_total_image_cap = 12;
  size_t min_adjacent_text_chars = 48;
  uint8_t vision_slots = 4;

  bool operator==(const WebImageIngestProfile&) const = default;
};

WebImageIngestProfile default_profile();
WebImageIngestProfile fast_profile();
WebImageIngestProfile deep_profile();

// The profile of a reply mode: trimmed, then "fast" or "deep" exactly (case
// matters); anything else, or none, gives the default profile.
WebImageIngestProfile profile_for_reply_mode(std::optional<std::string_view> reply_mode);

// Owns one registration. Destroying it removes the id from both tables (the
// citation table first), even when a later registration of the same id
// overwrote the values.
class RagRunPrefsGuard {
 public:
  RagRunPrefsGuard(std::string request_id, std::optional<std::string_view> reply_mode, bool show_citations);
  ~RagRunPrefsGuard();
  RagRunPrefsGuard(const RagRunPrefsGuard&) = delete;
  RagRunPrefsGuard& operator=(const RagRunPrefsGuard&) = delete;

  const std::string& request_id() const { return request_id_; }

 private:
  std::string request_id_;
};

// True when the request has no entry.
bool rag_show_citations_enabled(std::string_view request_id);
// The default profile when the request has no entry.
WebImageIngestProfile web_image_ingest_profile(std::string_view request_id);
// Takes one vision slot; true when the image may go to the vision model.
// A request without an entry has no limit. Slots are never given back.
bool try_consume_vision_slot(std::string_view request_id);

}  // namespace kyv::rag_session_prefs
