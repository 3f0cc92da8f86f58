#include "vector_store/reply_images.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/raster_size.h"
#include "vector_store/hub_media_hooks.h"
#include "web_image_download/web_image_download.h"

namespace kyv::vector_store {

namespace {

using RasterSize = std::pair<uint32_t, uint32_t>;
constexpr RasterSize kAssumedSize{800, 600};
constexpr uint32_t kMinSide = 200;
constexpr size_t kLogBytes = 96;

constexpr std::string_view kNoiseWords[] = {
    "qrcode", "qr_code", "qr-code", "/qr/",   "weibo_how", "login",  "signin", "signup",
    "register", "captcha", "icon",  "icons/", "logo",      "avatar", "sprite", "pixel",
    "beacon", "tracking", "share", "social", "button",    "badge",  "placeholder", "blank.",
};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool is_hub_address(std::string_view trimmed) {
  return contains(trimmed, "/v1/media-store/") || hub_media::is_media_store_intranet_url(trimmed);
}

bool screened_in(std::string_view ref) {
  if (is_library_reply_image_ref(ref)) return true;
  if (!ref.starts_with("http://") && !ref.starts_with("https://") && !ref.starts_with("data:image/")) return false;
  if (noisy_reply_image_url(ref)) return false;
  return !contains(utf8::to_ascii_lower(ref), "svg");
}

struct Measured {
  std::string ref;
  RasterSize size;
  bool skip_size_test = false;
};

std::optional<Measured> measure(const doc_store::AppHandle& app, const std::string& ref) {
  if (is_library_reply_image_ref(ref)) return Measured{ref, kAssumedSize, true};
  std::optional<RasterSize> size;
  if (ref.starts_with("data:image/"))
    size = web_image_download::probe_data_url_raster_dimensions(ref);
  else if (is_hub_address(ref))
    size = hub_media::probe_http_raster_dimensions(app, ref);
  else
    size = web_image_download::probe_http_raster_dimensions(ref);
  if (!size) return std::nullopt;
  return Measured{ref, *size};
}

bool passes_size_test(RasterSize s) {
  if (s.first < kMinSide || s.second < kMinSide) return false;
  return s != RasterSize{200, 200} && s != RasterSize{300, 300};
}

uint64_t area(RasterSize s) { return uint64_t(s.first) * uint64_t(s.second); }

}  // namespace

bool noisy_reply_image_url(std::string_view url) {
  auto trimmed = utf8::trim(url);
  if (trimmed.empty()) return true;
  auto lower = utf8::to_ascii_lower(trimmed);
  return std::any_of(std::begin(kNoiseWords), std::end(kNoiseWords), [&](std::string_view w) { return contains(lower, w); });
}

bool is_library_reply_image_ref(std::string_view ref) {
  std::string t(utf8::trim(ref));
  if (t.empty()) return false;
  std::replace(t.begin(), t.end(), '\\', '/');
  return t.starts_with("KYV/image-store/") || t.starts_with("KYV/downloads/images/");
}

std::string truncate_reply_image_log(std::string_view text) {
  if (text.size() <= kLogBytes) return std::string(text);
  return fmt::format("{}…", text.substr(0, utf8::floor_char_boundary(text, kLogBytes)));
}

namespace hub_media {

std::optional<std::pair<uint32_t, uint32_t>> probe_http_raster_dimensions(const doc_store::AppHandle& app,
                                                                          std::string_view url) {
  if (!is_image_asset_url(url)) return std::nullopt;
  auto trimmed = utf8::trim(url);
  if (contains(trimmed, "/v1/media-store/")) {
    auto fetched = fetch_media_store_bytes(app, trimmed, doc_store::kRasterProbeBytes);
    if (!fetched) return std::nullopt;
    return doc_store::raster_dimensions(fetched->bytes);
  }
  return web_image_download::probe_http_raster_dimensions(trimmed).value_or(kAssumedSize);
}

}  // namespace hub_media

void merge_reply_images(const doc_store::AppHandle& app, std::vector<std::string>& reply_images,
                        const std::vector<std::string>& incoming) {
  std::vector<std::string> accepted;
  for (const auto& raw : incoming) {
    auto ref = utf8::trim(raw);
    if (!ref.empty() && screened_in(ref)) accepted.emplace_back(ref);
  }

  std::vector<Measured> kept;
  for (const auto& ref : accepted) {
    auto m = measure(app, ref);
    if (m && (m->skip_size_test || passes_size_test(m->size))) kept.push_back(std::move(*m));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Measured& a, const Measured& b) {
    if (area(a.size) != area(b.size)) return area(a.size) > area(b.size);
    return a.ref.size() > b.ref.size();
  });

  size_t added = 0;
  for (auto& m : kept) {
    if (std::find(reply_images.begin(), reply_images.end(), m.ref) != reply_images.end()) continue;
    reply_images.push_back(std::move(m.ref));
    ++added;
  }

  if (incoming.empty()) return;
  std::string report =
      fmt::format("[rag reply images] merge incoming={} added={} total={}\n", incoming.size(), added, reply_images.size());
  for (size_t i = 0; i < reply_images.size(); ++i)
    report += fmt::format("[rag reply images]   [{}] {}\n", i + 1, truncate_reply_image_log(reply_images[i]));
  report.pop_back();
  log::raw(report);
}

}  // namespace kyv::vector_store
