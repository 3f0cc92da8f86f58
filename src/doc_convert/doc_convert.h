// Document bytes to Markdown: the one entry point through which library
// files (plain text, HTML, office documents, e-books and PDF) become
// normalised Markdown, plus the extension sets that decide how a file is
// treated elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kyv::doc_convert {

// One medium embedded in an office document or e-book, as the reader reports it.
struct EmbeddedAsset {
  uint64_t id = 0;
  std::string mime_type;
  std::string name;
  std::string bytes;
};

struct ConvertOutcome {
  std::string markdown;       // after normalize_paragraphs
  std::string engine;         // "text", "html_h2m" or "officetext"
  std::string source_format;  // extension, "html", or the reader's format name
  uint64_t elapsed_ms = 0;
  std::size_t asset_count = 0;
  std::vector<EmbeddedAsset> assets;
};

Result<ConvertOutcome> convert_path(const std::filesystem::path& path);
// `name` may be a bare name or a path; only its last component's extension counts.
Result<ConvertOutcome> convert_bytes(std::string_view name, std::string_view content);

// Lower-case (ASCII) extension of the last path component, or "".
std::string extension_of(std::string_view name);
bool is_text_extension(std::string_view ext);
bool is_html_extension(std::string_view ext);
bool is_officetext_extension(std::string_view ext);

// CR LF / CR to LF, trailing white space of each line removed, runs of blank
// lines folded into one, the whole trimmed.
std::string normalize_paragraphs(std::string_view text);
// At least `minimum` characters that are not Unicode white space.
bool meaningful_text(std::string_view text, std::size_t minimum);
Result<std::string> html_bytes_to_markdown(std::string_view html);

// Strict UTF-8 check with the decoder's error texts ("invalid utf-8 sequence
// of {} bytes from index {}", "incomplete utf-8 byte sequence from index {}").
Result<void> check_utf8(std::string_view bytes);

// The whole file; the error is the system's description of the failure.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The Unicode White_Space code points as the body of an RE2 character class
// (RE2's own \s is ASCII only).
inline constexpr const char* kWhiteSpaceClass =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// Files above this size are refused before they are read.
inline constexpr uint64_t kExtractCapBytes = 125829120;
std::string extract_cap_text(uint64_t size);

}  // namespace kyv::doc_convert
