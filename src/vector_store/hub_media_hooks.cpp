#include "vector_store/hub_media_hooks.h"

#include "core/hooks.h"

namespace kyv::vector_store {

void update_hub_media_hooks(const std::function<void(HubMediaHooks&)>& edit) { hook_slots<HubMediaHooks>().update(edit); }

namespace hub_media {

bool is_media_store_intranet_url(std::string_view url) {
  auto fn = hook_slots<HubMediaHooks>().get().is_media_store_intranet_url;
  return fn && fn(url);
}

bool is_image_asset_url(std::string_view url) {
  auto fn = hook_slots<HubMediaHooks>().get().is_image_asset_url;
  return fn && fn(url);
}

void strip_media_store_markdown_from_answer(std::string& answer) {
  auto fn = hook_slots<HubMediaHooks>().get().strip_media_store_markdown_from_answer;
  if (fn) fn(answer);
}

std::string format_merged_display_markdown(const std::vector<RidorIdedaDisplayItem>& items) {
  auto fn = hook_slots<HubMediaHooks>().get().format_merged_display_markdown;
  return fn ? fn(items) : std::string();
}

Result<MediaStoreBytes> fetch_media_store_bytes(const doc_store::AppHandle& app, std::string_view url,
                                               std::optional<size_t> limit) {
  auto fn = hook_slots<HubMediaHooks>().get().fetch_media_store_bytes;
  if (!fn) return fail(kHubMediaUnavailableText);
  return fn(app, url, limit);
}

}  // namespace hub_media
}  // namespace kyv::vector_store
