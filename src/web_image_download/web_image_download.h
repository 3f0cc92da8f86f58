// Measuring pictures on the web and in data URLs without downloading them
// whole: the raster size read from their leading bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace kyv::web_image_download {

using RasterSize = std::pair<uint32_t, uint32_t>;

// The size of an inline "data:image/…" URL (not SVG) whose payload decodes
// to 1 to 12,582,912 bytes; nothing otherwise.
std::optional<RasterSize> probe_data_url_raster_dimensions(std::string_view text);

// The size of the picture at a web address, from at most its first 524,288
// bytes fetched with one ranged GET. Nothing when the fetch fails, the
// answer is an HTML page or empty, or no size can be read. Blocking.
std::optional<RasterSize> probe_http_raster_dimensions(std::string_view url);

}  // namespace kyv::web_image_download
