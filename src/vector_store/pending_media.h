// Media that tools of a running request found and that is not passed on as
// text: library pictures and videos for the model to look at (vision), and
// media-library items and layouts to show under the answer (display). Both
// stores are process-wide, keyed by the trimmed request id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vector_store/hub_media_hooks.h"

namespace kyv::vector_store {

namespace rag_pending_vision_media {
// Appends a data URL for the request; blank texts and empty ids are ignored.
void push(std::string_view request_id, std::string media);
// Removes and returns the request's media in push order.
std::vector<std::string> drain(std::string_view request_id);
}  // namespace rag_pending_vision_media

namespace rag_pending_media_store_display {

struct PendingDisplay {
  std::vector<RidorIdedaDisplayItem> items;  // first-push order, one per URL key
  std::optional<std::string> layout;         // trimmed layouts joined by blank lines
};

// Trimmed, trailing "/" removed repeatedly, ASCII lower case.
std::string normalize_url_key(std::string_view url);
void push_items(std::string_view request_id, std::vector<RidorIdedaDisplayItem> items);
void push_layout(std::string_view request_id, std::string layout);
void clear_pending(std::string_view request_id);
// Cleans the answer of media-store Markdown and play labels and appends the
// request's display block; the pending entry stays.
void append_to_answer(std::string_view request_id, std::string& answer);
// A copy of the request's entry, for inspection.
std::optional<PendingDisplay> snapshot(std::string_view request_id);

}  // namespace rag_pending_media_store_display

}  // namespace kyv::vector_store
