#include "shell_os/clipboard.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/process.h"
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

// ---- the desktop's clipboard helpers ----------------------------------------

// More than any clipboard content we hand on (text or a screenshot).
constexpr size_t kHelperOutputLimit = 64 * 1024 * 1024;

enum class Content { Html, Text, Png };

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// The helper's argument vector for the content, or none when the session has
// no desktop clipboard we can read.
std::optional<std::vector<std::string>> helper_for(Content content) {
  if (env_set("WAYLAND_DISPLAY") && on_path("wl-paste")) {
    const char* type = content == Content::Html ? "text/html" : content == Content::Text ? "text" : "image/png";
    return std::vector<std::string>{"wl-paste", "--no-newline", "--type", type};
  }
  if (env_set("DISPLAY") && on_path("xclip")) {
    const char* type = content == Content::Html ? "text/html" : content == Content::Text ? "UTF8_STRING" : "image/png";
    return std::vector<std::string>{"xclip", "-selection", "clipboard", "-o", "-t", type};
  }
  return std::nullopt;
}

// Runs the helper and collects its standard output: none when it ends with
// an error status (no such content), an error when it cannot start, says too
// much or does not end within `limit`.
Result<std::optional<std::string>> run_helper(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  process::SpawnOptions options;
  options.argv = argv;
  options.err = process::Stream::Null;
  auto run = process::run(std::move(options), {.time_limit = limit, .output_cap = kHelperOutputLimit});
  if (!run) return fail(fmt::format("{}: {}", argv[0], run.error()));
  switch (run->ended) {
    case process::Ended::Exited: break;
    case process::Ended::OutputCap:
      return fail(fmt::format("{}: clipboard content larger than {} bytes", argv[0], kHelperOutputLimit));
    case process::Ended::TimeLimit:
    case process::Ended::Cancelled:
      return fail(fmt::format("{} did not answer within {} ms", argv[0], limit.count()));
  }
  if (!run->status.success()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(run->out));
}

Result<std::optional<std::string>> read_desktop_text(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds limit) {
  KYV_TRY(auto out, run_helper(argv, limit));
  if (!out) return out;
  // Other programs put any bytes on the clipboard; the answer is JSON text.
  return std::optional<std::string>(utf8::from_lossy(*out));
}

}  // namespace

DesktopClipboard::DesktopClipboard(std::shared_ptr<Clipboard> fallback, std::chrono::milliseconds limit)
    : fallback_(std::move(fallback)), limit_(limit) {}

Result<std::optional<std::string>> DesktopClipboard::read_html() {
  if (auto argv = helper_for(Content::Html)) return read_desktop_text(*argv, limit_);
  return fallback_->read_html();
}

Result<std::optional<std::string>> DesktopClipboard::read_text() {
  if (auto argv = helper_for(Content::Text)) return read_desktop_text(*argv, limit_);
  return fallback_->read_text();
}

Result<std::optional<ClipboardImage>> DesktopClipboard::read_image() { return fallback_->read_image(); }

std::optional<Clipboard::PngRead> DesktopClipboard::read_image_png() {
  auto argv = helper_for(Content::Png);
  if (!argv) return fallback_->read_image_png();
  auto png = run_helper(*argv, limit_);
  if (png && *png && (*png)->empty()) return PngRead(std::optional<std::string>());
  if (png && *png && !(*png)->starts_with("\x89PNG\r\n\x1a\n")) return PngRead(fail("the clipboard image is not a PNG file"));
  return png;
}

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
  if (!g_clipboard) g_clipboard = std::make_shared<DesktopClipboard>(std::make_shared<InProcessClipboard>());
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
  constexpr std::string_view kNoImage = "剪贴板中无图片或无法读取: the clipboard holds no image";
  if (auto png = clipboard.read_image_png()) {
    if (!*png) return fail(fmt::format("剪贴板中无图片或无法读取: {}", png->error()));
    if (!**png) return fail(std::string(kNoImage));
    return encoding::base64_encode(***png);
  }
  auto image = clipboard.read_image();
  if (!image) return fail(fmt::format("剪贴板中无图片或无法读取: {}", image.error()));
  if (!*image) return fail(std::string(kNoImage));
  // An encoding failure keeps the encoder's own text.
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
