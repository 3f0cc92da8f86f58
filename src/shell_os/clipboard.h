// The system clipboard as the OS commands read it, and the two reads the
// front end asks for (HTML and text; an image as PNG in Base64).
//
// The clipboard is process-wide and replaceable. By default it is the
// desktop's clipboard when the session has one (read through `wl-paste` on
// Wayland, else `xclip` on X11, each started with an argument vector and given
// 2 s), and otherwise an in-process clipboard.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace kyv::shell_os {

// An image as 8-bit RGBA pixels, row by row from the top.
struct ClipboardImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;  // width * height * 4 bytes
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Each read answers none when the clipboard holds no such content, or the
  // clipboard's error text when it cannot be read.
  virtual Result<std::optional<std::string>> read_html() = 0;
  virtual Result<std::optional<std::string>> read_text() = 0;
  virtual Result<std::optional<ClipboardImage>> read_image() = 0;
  // For a clipboard that hands images out as PNG bytes: the read, as the
  // others. None (the default): read the pixels with read_image.
  using PngRead = Result<std::optional<std::string>>;
  virtual std::optional<PngRead> read_image_png() { return std::nullopt; }
};

// A clipboard held in memory. Thread-safe.
class InProcessClipboard final : public Clipboard {
 public:
  Result<std::optional<std::string>> read_html() override;
  Result<std::optional<std::string>> read_text() override;
  Result<std::optional<ClipboardImage>> read_image() override;

  // Replaces the whole content (what one copy puts on a clipboard).
  void set(std::optional<std::string> html, std::optional<std::string> text,
           std::optional<ClipboardImage> image = std::nullopt);
  void clear();

 private:
  std::mutex mu_;
  std::optional<std::string> html_;      // guarded by mu_
  std::optional<std::string> text_;      // guarded by mu_
  std::optional<ClipboardImage> image_;  // guarded by mu_
};

// The desktop session's clipboard when there is one: `wl-paste` when
// WAYLAND_DISPLAY is set and the program is on PATH, else `xclip` when
// DISPLAY is set and it is on PATH; otherwise (checked at each read) the
// fallback. A helper that answers with an error status means no such
// content; one that does not end within the time limit is an error.
class DesktopClipboard final : public Clipboard {
 public:
  explicit DesktopClipboard(std::shared_ptr<Clipboard> fallback,
                            std::chrono::milliseconds limit = std::chrono::seconds(2));
  Result<std::optional<std::string>> read_html() override;
  Result<std::optional<std::string>> read_text() override;
  // Pixels come from the fallback only; the desktop hands images out as PNG.
  Result<std::optional<ClipboardImage>> read_image() override;
  std::optional<PngRead> read_image_png() override;

 private:
  const std::shared_ptr<Clipboard> fallback_;
  const std::chrono::milliseconds limit_;
};

// The process's clipboard (a DesktopClipboard over an InProcessClipboard
// until replaced).
std::shared_ptr<Clipboard> clipboard();
void set_clipboard(std::shared_ptr<Clipboard> clipboard);

// {"html", "text"}: each the content as read, or null when absent or blank.
// Errors: the clipboard's text; "剪贴板为空或无法读取" when neither counts.
Result<Json> clipboard_read_content(Clipboard& clipboard);

// The image as PNG, then standard Base64 with padding.
// Errors: "剪贴板中无图片或无法读取: {}"; the encoder's text.
Result<std::string> clipboard_read_image_png_base64(Clipboard& clipboard);

// Encodes RGBA pixels as a PNG file (8-bit, colour type 6, zlib-compressed).
Result<std::string> encode_png(const ClipboardImage& image);

}  // namespace kyv::shell_os
