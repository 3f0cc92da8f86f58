// Page rendering for text recognition, and the process-wide state of the PDF
// engine and the OCR settings. The built-in engine renders with poppler; a
// PDFium library at a fixed path is bound at run time instead when the
// external-tools settings name one.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "derived_md/derived_md.h"
#include "platform_ocr/platform_ocr.h"

namespace kyv::derived_md {

// One open document of a PDF engine.
class PdfDocument {
 public:
  virtual ~PdfDocument() = default;
  virtual int page_count() const = 0;
  // 8-bit RGB pixels, rows packed; width at most `target_width`.
  struct Bitmap {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
  };
  virtual Result<Bitmap> render(int page, int target_width) = 0;
};

class PdfEngine {
 public:
  virtual ~PdfEngine() = default;
  virtual Result<std::unique_ptr<PdfDocument>> open(const std::filesystem::path& pdf) = 0;
};
using PdfiumHandle = std::shared_ptr<PdfEngine>;

inline constexpr int kOcrTargetWidth = 1800;
inline constexpr int kOcrPageCap = 100;
inline constexpr uint64_t kMaxPagePixels = 40000000;

Result<PdfiumHandle> pdfium_singleton();
void pdfium_set_strategy_if_allowed(const std::optional<std::filesystem::path>& library);
std::string pdfium_detail();
bool tesseract_resolved();
void tess_ocr_runtime_set(const std::optional<std::filesystem::path>& tessdata, const std::string& lang);
std::string tess_ocr_lang_current();
std::optional<std::filesystem::path> tess_ocr_tessdata_current();
// The strategy as the environment fingerprint shows it ("sys", "fixed:{}").
std::string pdfium_strategy_text();
std::optional<std::string> tesseract_version();
std::string humanize_pdfium_load_error(const std::string& text);

// The size a page is rendered at: `target_width` wide, both sides scaled
// down when that needs more than kMaxPagePixels.
std::pair<int, int> render_size(double width_pt, double height_pt, int target_width);

// One page's recognition (replaceable so tests can count pages without OCR).
using RecognisePage = std::function<Result<platform_ocr::Recognised>(
    const std::filesystem::path& png, const std::string& lang, const std::optional<std::filesystem::path>& tessdata,
    platform_ocr::EngineChoice choice)>;

Result<PdfOcrOutcome> pdf_ocr_to_markdown(const std::filesystem::path& source, PdfOcrMode mode,
                                          const RecognisePage& recognise = platform_ocr::recognise_page);

// Fills PdfEngines with the engines above.
void install_pdf_engines();

}  // namespace kyv::derived_md
