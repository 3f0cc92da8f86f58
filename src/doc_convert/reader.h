// The office-document and e-book reader behind the office route: format
// recognition, Markdown conversion and the embedded assets. Internal to the
// module (tests include it too).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc_convert/doc_convert.h"

namespace kyv::doc_convert::reader {

enum class Format { Doc, Docx, Odt, Pdf, Ppt, Pptx, Rtf, Epub, Excel, Ods, Odp, Csv };

std::string_view format_name(Format format);
// Content wins over the extension: the format the bytes show, if any.
std::optional<Format> recognize(std::string_view bytes);
std::optional<Format> format_of_extension(std::string_view ext);

// What one pass of the reader gives: the Markdown and the embedded assets.
struct Document {
  std::string markdown;
  std::vector<EmbeddedAsset> assets;
};
// Reads the document; the error is the reader's text (the caller adds
// "officetext: ").
Result<Document> read(std::string_view bytes, Format hint);
Result<std::string> convert(std::string_view bytes, Format hint);
Result<Document> parse(std::string_view bytes, Format hint);

// ---- shared by the format readers ------------------------------------------

inline constexpr std::size_t kMaxTextBytes = 67108864;
inline constexpr std::size_t kMaxNesting = 256;
inline constexpr std::size_t kMaxOleStream = 268435456;

inline constexpr const char* kTooMuchText = "converted text exceeds 67108864 bytes";
inline constexpr const char* kTooDeep = "nesting deeper than 256 levels";
inline constexpr const char* kPasswordProtected = "password-protected document";

// Thrown inside a reader to end it with a text; caught at the reader's edge.
struct ReaderFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Markdown under construction, bounded while it is written.
class Out {
 public:
  void add(std::string_view s) {
    if (text_.size() + s.size() > kMaxTextBytes) throw ReaderFailure(kTooMuchText);
    text_.append(s);
  }
  void add(char c) { add(std::string_view(&c, 1)); }
  std::string& text() { return text_; }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// A cell for a GFM table: one line, "|" escaped.
std::string table_cell(std::string_view text);
// One GFM table; the first row is the header, shorter rows are padded.
void write_table(Out& out, const std::vector<std::vector<std::string>>& rows);

// Text in a legacy code page (iconv name) as UTF-8; undecodable bytes become U+FFFD.
std::string from_codepage(std::string_view bytes, const char* charset);
// A number as spreadsheets show it (shortest form), and an RK-encoded one.
std::string number_text(double v);
std::string rk_text(uint32_t rk);

// UTF-16LE bytes as UTF-8 (unpaired surrogates become U+FFFD).
std::string from_utf16le(std::string_view bytes);

// Format readers.
std::optional<Format> recognize_ole(std::string_view bytes);
std::optional<Format> recognize_zip(std::string_view bytes);
Result<Document> read_pdf(std::string_view bytes);
Result<Document> read_rtf(std::string_view bytes);
Result<Document> read_csv(std::string_view bytes);
Result<Document> read_ole(std::string_view bytes, Format hint);
// An Excel 97 workbook stream (BIFF8, or BIFF5).
Result<Document> read_biff_workbook(std::string_view book);
Result<Document> read_zip_format(std::string_view bytes, Format hint);

}  // namespace kyv::doc_convert::reader
