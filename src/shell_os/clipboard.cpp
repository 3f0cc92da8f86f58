#include "shell_os/clipboard.h"

#include <zlib.h>

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/utf8.h"

namespace kyv::shell_os {

namespace {

std::mutex g_clipboard_mu;
std::shared_ptr<Clipboard> g_clipboard;  // guarded by g_clipboard_mu

bool counts(const std::optional<std::string>& value) {
  return value && !utf8::trim(*value).empty();
}

void put_u32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

Result<std::optional<std::string>> InProcessClipboard::read_html() {
  std::lock_guard<std::mutex> lock(mu_);
  return html_;
}

Result<std::optional<std::string>> InProcessClipboard::read_text() {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

Result<std::optional<ClipboardImage>> InProcessClipboard::read_image() {
  std::lock_guard<std::mutex> lock(mu_);
  return image_;
}

void InProcessClipboard::set(std::optional<std::string> html, std::optional<std::string> text,
                             std::optional<ClipboardImage> image) {
  std::lock_guard<std::mutex> lock(mu_);
  html_ = std::move(html);
  text_ = std::move(text);
  image_ = std::move(image);
}

void InProcessClipboard::clear() { set(std::nullopt, std::nullopt, std::nullopt); }

std::shared_ptr<Clipboard> clipboard() {
  std::lock_guard<std::mutex> lock(g_clipboard_mu);
  if (!g_clipboard) g_clipboard = std::make_shared<InProcessClipboard>();
  return g_clipboard;
}

void set_clipboard(std::shared_ptr<Clipboard> clipboard) {
  std::lock_guard<std::mutex> lock(g_clipboard_mu);
  g_clipboard = std::move(clipboard);
}

Result<Json> clipboard_read_content(Clipboard& clipboard) {
  KYV_TRY(auto html, clipboard.read_html());
  KYV_TRY(auto text, clipboard.read_text());
  if (!counts(html) && !counts(text)) return fail("剪贴板为空或无法读取");
  Json out = Json::object();
  out["html"] = counts(html) ? Json(*html) : Json(nullptr);
  out["text"] = counts(text) ? Json(*text) : Json(nullptr);
  return out;
}

Result<std::string> clipboard_read_image_png_base64(Clipboard& clipboard) {
  auto image = clipboard.read_image();
  if (!image) return fail(fmt::format("剪贴板中无图片或无法读取: {}", image.error()));
  if (!*image) return fail("剪贴板中无图片或无法读取: the clipboard holds no image");
  KYV_TRY(auto png, encode_png(**image));
  return encoding::base64_encode(png);
}

Result<std::string> encode_png(const ClipboardImage& image) {
  if (image.width == 0 || image.height == 0) return fail("PNG encoding failed: empty image");
  const std::uint64_t row = std::uint64_t{image.width} * 4;
  if (image.rgba.size() != row * image.height) {
    return fail(fmt::format("PNG encoding failed: {} bytes of pixels for {}x{}", image.rgba.size(),
                            image.width, image.height));
  }
  // Each row is preceded by its filter type (0: none).
  std::string raw;
  raw.reserve((row + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    raw += '\0';
    raw.append(image.rgba, y * row, row);
  }
  uLongf bound = ::compressBound(static_cast<uLong>(raw.size()));
  std::string compressed(bound, '\0');
  if (::compress2(reinterpret_cast<Bytef*>(compressed.data()), &bound,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
    return fail("PNG encoding failed: compression error");
  }
  compressed.resize(bound);

  std::string header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  header += '\x08';  // bit depth
  header += '\x06';  // colour type: RGBA
  header += std::string(3, '\0');  // compression, filter, interlace

  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", compressed);
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace kyv::shell_os
