// What kind of picture some bytes are: the one table of image media types,
// recognition by leading bytes, and the unwrapping of gzip-wrapped pictures
// that earlier versions left behind.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kyv::web_image_download {

// The largest picture the image store takes in.
inline constexpr std::size_t kMaxImageBytes = 12582912;

// "webp" → "image/webp", ... (exact spelling); anything else "image/jpeg".
std::string mime_from_extension(std::string_view extension);

// "jpg", "png", "gif", "webp", "heic", "avif", "jxl", "bmp", or "bin".
std::string sniff_image_extension(std::string_view bytes);

// The picture inside a gzip stream (1F 8B 08 ...), decoded in 16 KiB reads;
// nothing when it does not decode, is empty, exceeds kMaxImageBytes or is not
// recognised as a picture.
std::optional<std::string> try_decompress_gzip_to_image_bytes(std::string_view bytes);

// The extension to store a fetched picture under, from its bytes and its
// content type: script-like types are refused, an image type names its
// extension (or the bytes do, "bin" included), any other type needs bytes
// that are recognised as a picture.
Result<std::string> resolve_image_extension(std::string_view bytes, std::string_view content_type);

}  // namespace kyv::web_image_download
