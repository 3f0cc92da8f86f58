// The system clipboard as the OS commands read it, and the two reads the
// front end asks for (HTML and text; an image as PNG in Base64).
//
// The clipboard is process-wide and replaceable: by default an in-process
// clipboard (the headless shell has no system clipboard), which a desktop
// shell replaces with one that reads the real one.
#pragma once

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

// The process's clipboard (an InProcessClipboard until replaced).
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
