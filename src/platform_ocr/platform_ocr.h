// Text recognition of one page image (a PNG file): the system engine and the
// Tesseract command-line tool run through the host tool registry, with a
// process-wide preference for which goes first. On this platform the system
// engine is Tesseract's library in process (the operating system offers no
// recognition of its own); its label stays "macos_vision", the id stored in
// sidecars and read by the front end.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kyv::platform_ocr {

namespace fs = std::filesystem;

enum class EngineChoice : uint8_t { Tesseract = 0, System = 1, Automatic = 2 };

struct Recognised {
  std::string text;
  std::string engine;  // "macos_vision" or "tesseract"
};

Result<Recognised> ocr_png_image_with_pref(const fs::path& png, std::string_view lang,
                                           const std::optional<fs::path>& tessdata, EngineChoice choice);
// As above, but a recognition that ran and found no text answers the empty
// text instead of failing (in every choice): a blank page is not an error.
Result<Recognised> recognise_page(const fs::path& png, std::string_view lang, const std::optional<fs::path>& tessdata,
                                  EngineChoice choice);

// How one Tesseract run ended.
struct TesseractRun {
  enum class Outcome { Text, Empty, Failed } outcome = Outcome::Failed;
  std::string text;
};
TesseractRun run_tesseract(const fs::path& png, std::string_view lang, const std::optional<fs::path>& tessdata);
// The text, or nothing when Tesseract is unavailable, failed or found nothing.
std::optional<std::string> try_tesseract_ocr(const fs::path& png, std::string_view lang,
                                             const std::optional<fs::path>& tessdata);
bool tesseract_available();

std::vector<std::string> vision_locales_for_ocr_lang(std::string_view lang);
bool parse_ocr_engine_preference(const std::optional<std::string>& value);
void set_ocr_engine_preference(bool system_first);

namespace macos {
// The system engine: the recognised text (possibly empty) or an error text.
Result<std::string> ocr_png(const fs::path& png, std::string_view lang, const std::optional<fs::path>& tessdata);
// Tests put their own engine in its place (empty: the built-in one).
void set_engine_for_tests(std::function<Result<std::string>(const fs::path&, std::string_view)> engine);
}  // namespace macos

}  // namespace kyv::platform_ocr
