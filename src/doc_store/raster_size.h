// Pixel size of a raster image read from the leading bytes of its file:
// PNG, GIF, BMP, JPEG, WebP (VP8, VP8L, VP8X) and AVIF. Written by hand: the
// headers are small and a decoder library would read far more than needed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace kyv::doc_store {

// Width and height, or nothing when the bytes are not a known format or its
// size lies beyond them.
std::optional<std::pair<uint32_t, uint32_t>> raster_dimensions(std::string_view leading_bytes);

// How many leading bytes of a file the readers look at.
inline constexpr size_t kRasterProbeBytes = 524'288;

}  // namespace kyv::doc_store
