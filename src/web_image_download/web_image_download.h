// Measuring pictures on the web and in data URLs without downloading them
// whole: the raster size read from their leading bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace kyv::web_image_download {

using RasterSize = std::pair<uint32_t, uint32_t>;

// The size of an inline "data:image/…" URL (not SVG) whose payload decodes
// to 1 to 12,582,912 bytes; nothing otherwise.
std::optional<RasterSize> probe_data_url_raster_dimensions(std::string_view text);

// The size of the picture at a web address, from at most its first 524,288
// bytes fetched with one ranged GET. Nothing when the fetch fails, the
// answer is an HTML page or empty, or no size can be read. Blocking.
std::optional<RasterSize> probe_http_raster_dimensions(std::string_view url);

struct FetchedImage {
  std::string bytes;
  std::string content_type;  // "" when the answer named none
};

// Reading stops after this many bytes: one more than the largest picture
// taken in, so the caller can still tell an over-size answer.
inline constexpr std::size_t kMaxFetchedImageBytes = 12582913;

// GETs an http(s) image with the page as Referer; after a 401 or 403 again
// with the page's origin and "/" as Referer, then without one. Bounded: 12 s
// to connect, 60 s in all, 8 redirects, the byte cap above. Errors: "HTTP
// {status}", "响应为 HTML", "empty body", or the HTTP client's text.
// Blocking.
Result<FetchedImage> fetch_session_image_bytes_http_opts(std::optional<std::string_view> page_url,
                                                        std::string_view image_url);

}  // namespace kyv::web_image_download
