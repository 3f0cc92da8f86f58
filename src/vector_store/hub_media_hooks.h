// What retrieval needs of the hub media services, which sit above this
// module. Each slot is empty until the hub media module installs it; the
// answers of an empty slot are those of a build without hub media: no
// address is an intranet or image asset of the store, answers are left as
// they are, nothing is formatted and nothing can be fetched.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::vector_store {

// One media-library item to show under an answer.
struct RidorIdedaDisplayItem {
  std::string title;
  std::string url;
  std::string kind;  // "image", "video" or "document"

  friend bool operator==(const RidorIdedaDisplayItem&, const RidorIdedaDisplayItem&) = default;
};

// Leading bytes of a media-store resource and its media type.
struct MediaStoreBytes {
  std::string bytes;
  std::string media_type;
};

inline constexpr const char* kHubMediaUnavailableText = "hub media services are not available in this build";

struct HubMediaHooks {
  std::function<bool(std::string_view url)> is_media_store_intranet_url;
  std::function<bool(std::string_view url)> is_image_asset_url;
  std::function<void(std::string& answer)> strip_media_store_markdown_from_answer;
  std::function<std::string(const std::vector<RidorIdedaDisplayItem>&)> format_merged_display_markdown;
  std::function<Result<MediaStoreBytes>(const doc_store::AppHandle&, std::string_view url,
                                        std::optional<size_t> limit)>
      fetch_media_store_bytes;
};
void update_hub_media_hooks(const std::function<void(HubMediaHooks&)>& edit);

namespace hub_media {
bool is_media_store_intranet_url(std::string_view url);
bool is_image_asset_url(std::string_view url);
void strip_media_store_markdown_from_answer(std::string& answer);
std::string format_merged_display_markdown(const std::vector<RidorIdedaDisplayItem>& items);
Result<MediaStoreBytes> fetch_media_store_bytes(const doc_store::AppHandle& app, std::string_view url,
                                               std::optional<size_t> limit);
}  // namespace hub_media

}  // namespace kyv::vector_store
