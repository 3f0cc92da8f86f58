#include "web_image_download/image_types.h"

#include <zlib.h>

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/utf8.h"

namespace kyv::web_image_download {

namespace {

bool has_at(std::string_view bytes, std::size_t offset, std::string_view what) {
  return bytes.size() >= offset + what.size() && bytes.substr(offset, what.size()) == what;
}

}  // namespace

std::string mime_from_extension(std::string_view extension) {
  if (extension == "webp") return "image/webp";
  if (extension == "avif") return "image/avif";
  if (extension == "heic" || extension == "heif") return "image/heic";
  if (extension == "png") return "image/png";
  if (extension == "gif") return "image/gif";
  if (extension == "jxl") return "image/jxl";
  if (extension == "bmp") return "image/bmp";
  if (extension == "ico") return "image/x-icon";
  return "image/jpeg";
}

std::string sniff_image_extension(std::string_view bytes) {
  if (bytes.size() < 2) return "bin";
  if (has_at(bytes, 0, "\xFF\xD8\xFF")) return "jpg";
  if (has_at(bytes, 0, std::string_view("\x89PNG\r\n\x1A\n", 8))) return "png";
  if (has_at(bytes, 0, "GIF87a") || has_at(bytes, 0, "GIF89a")) return "gif";
  if (has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WEBP")) return "webp";
  if (has_at(bytes, 4, "ftyp")) {
    for (std::string_view brand : {"mif1", "msf1", "heic", "hevc", "heim", "hevm", "heis", "hevs", "heix", "hevx"})
      if (has_at(bytes, 8, brand)) return "heic";
    for (std::string_view brand : {"avif", "avis"})
      if (has_at(bytes, 8, brand)) return "avif";
  }
  if (has_at(bytes, 0, "\xFF\x0A") ||
      has_at(bytes, 0, std::string_view("\x00\x00\x00\x0CJXL \x0D\x0A\x87\x0A", 12)))
    return "jxl";
  if (has_at(bytes, 0, "BM")) return "bmp";
  return "bin";
}

std::optional<std::string> try_decompress_gzip_to_image_bytes(std::string_view bytes) {
  if (!has_at(bytes, 0, "\x1F\x8B\x08")) return std::nullopt;
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip wrapper, not a raw zlib stream.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  std::array<char, 16384> buffer{};
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const std::size_t produced = buffer.size() - stream.avail_out;
    if (out.size() + produced > kMaxImageBytes) {
      status = Z_DATA_ERROR;
      break;
    }
    out.append(buffer.data(), produced);
    if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
      status = Z_BUF_ERROR;  // the stream ended early
      break;
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END || out.empty() || sniff_image_extension(out) == "bin") return std::nullopt;
  return out;
}

Result<std::string> resolve_image_extension(std::string_view bytes, std::string_view content_type) {
  const std::string lowered = utf8::to_ascii_lower(content_type);
  for (std::string_view risky : {"svg", "text/html", "application/xhtml", "javascript"})
    if (lowered.find(risky) != std::string::npos) return fail("出于安全考虑，不支持保存 SVG/HTML/脚本类响应为图片");
  const std::string main_type(utf8::trim(std::string_view(lowered).substr(0, lowered.find(';'))));
  if (main_type.starts_with("image/")) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},   {"image/pjpeg", "jpg"},    {"image/png", "png"},
        {"image/gif", "gif"},  {"image/webp", "webp"}, {"image/avif", "avif"},    {"image/heic", "heic"},
        {"image/heif", "heic"}, {"image/bmp", "bmp"},  {"image/x-ms-bmp", "bmp"}, {"image/x-icon", "ico"},
        {"image/vnd.microsoft.icon", "ico"}, {"image/jxl", "jxl"}};
    for (const auto& [type, extension] : kTypes)
      if (main_type == type) return std::string(extension);
    return sniff_image_extension(bytes);
  }
  std::string sniffed = sniff_image_extension(bytes);
  if (sniffed == "bin") {
    const std::string_view shown = utf8::trim(content_type).empty() ? "(缺失)" : content_type;
    return fail(fmt::format("响应不是可识别的栅格图片（Content-Type: {}）", shown));
  }
  return sniffed;
}

}  // namespace kyv::web_image_download
