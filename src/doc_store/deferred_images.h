// Inline base64 images held back from a document read: the text goes to the
// front end with tiny placeholders, the data addresses stay in memory under
// a request id until the front end clears them. Also the listing of the
// image files of a library base.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store {

// A 1x1 transparent GIF followed by the marker fragment (80 characters).
inline constexpr const char* kDeferredImagePrefix =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==#kyvimg://";

extern std::atomic<uint64_t> DEFERRED_REQ_SEQ;
// "deferred-{ms}-{seq}".
std::string next_deferred_request_id();

struct DocumentDeferredReadResult {
  std::string content;
  std::optional<std::string> deferred_request_id;
  uint64_t deferred_image_count = 0;
};
Json to_json(const DocumentDeferredReadResult& r);
Json to_json(const DeferredImageItem& item);
Json to_json(const std::vector<DeferredImageItem>& items);

// The text with placeholders, and the items in document order.
struct DeferredSplit {
  std::string content;
  std::vector<DeferredImageItem> items;
};
DeferredSplit defer_inline_images(const std::string& text, const std::string& request_id);

Result<DocumentDeferredReadResult> document_read_deferred_images(AppState& state, const std::string& path);
std::vector<DeferredImageItem> document_get_deferred_images(AppState& state, const std::string& request_id);
void document_clear_deferred_images(AppState& state, const std::string& request_id);

Result<void> walk_image_paths(const std::filesystem::path& base, const std::filesystem::path& folder,
                              std::vector<std::string>& out);
Result<std::vector<std::string>> list_image_paths_for_base(const std::filesystem::path& base);

}  // namespace kyv::doc_store
