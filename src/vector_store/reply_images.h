// The pictures that go out with an answer: after every tool call the turn
// hands over the call's image references; page furniture is screened out,
// each picture is measured from its leading bytes, small ones are dropped
// and the new ones are appended, largest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doc_store/app_db.h"

namespace kyv::vector_store {

// Blocking: measures accepted references one after another. Writes its
// report to standard error when `incoming` is not empty.
void merge_reply_images(const doc_store::AppHandle& app, std::vector<std::string>& reply_images,
                        const std::vector<std::string>& incoming);

bool noisy_reply_image_url(std::string_view url);
// "KYV/image-store/…" or "KYV/downloads/images/…", backslashes read as slashes.
bool is_library_reply_image_ref(std::string_view ref);
// At most 96 bytes (cut back to a character start), then "…".
std::string truncate_reply_image_log(std::string_view text);

namespace hub_media {
// Size of a hub media-store picture: fetched leading bytes for hub
// addresses, the web probe (else 800 × 600) for intranet ones.
std::optional<std::pair<uint32_t, uint32_t>> probe_http_raster_dimensions(const doc_store::AppHandle& app,
                                                                          std::string_view url);
}  // namespace hub_media

}  // namespace kyv::vector_store
