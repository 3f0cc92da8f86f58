// Text and Markdown of one library file, read from the source file itself
// (never from the derived store): plain text directly, everything else
// through doc_convert.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace kyv::file_parser {

// Markdown and an optional note on how it was obtained.
using MarkdownWithNote = std::pair<std::string, std::optional<std::string>>;

Result<std::string> extract_text_from_path(const std::filesystem::path& path);
Result<MarkdownWithNote> extract_markdown_from_path(const std::filesystem::path& path);
// Inline base64 and remote images become "[图片]"; HTML comments go.
std::string strip_for_indexing(std::string_view markdown);
std::optional<std::string> note_for_engine(std::string_view engine, std::string_view ext);

// Relative image targets of derived Markdown made relative to the library
// root (the derived file's folder prefixed, "." and ".." resolved).
std::string rewrite_derived_markdown_asset_paths(std::string_view markdown, std::string_view derived_rel);

// Fills the library store's extraction hooks with this module's functions.
void install_doc_store_hooks();

}  // namespace kyv::file_parser
