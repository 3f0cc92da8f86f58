// Document previews (Markdown text, an image description, or a read-only
// placeholder), their in-memory cache, and the plain-text extraction of
// documents on disk and of uploaded bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "doc_store/hooks.h"

namespace kyv::doc_store {

// Previews and extraction refuse files above 120 MiB.
inline constexpr uint64_t kPreviewMaxBytes = 125829120;

struct DocumentPreviewResult {
  std::string view_type;  // "markdown", "image" or "office"
  std::string content;
  std::optional<std::string> warning;
  std::optional<std::string> cache_key;
  std::optional<Json> derived;  // DocumentPreviewDerivedInfo; omitted when absent
};
Json to_json(const DocumentPreviewResult& r);
Result<DocumentPreviewResult> preview_from_json(const Json& j);

// "{rel}::{mtime}::{derived mtime}::{converter tag}".
std::string preview_cache_key(const std::filesystem::path& root, const std::filesystem::path& full,
                              const std::string& rel);
DocumentPreviewResult markdown_preview_from_derived(const std::string& rel, const EnsureDerivedResult& result,
                                                    std::string body);
DocumentPreviewResult office_placeholder_preview(const std::filesystem::path& full, const std::string& ext);
std::optional<std::string> image_preview_warning(const Json& payload);
void purge_preview_cache_for_rel(AppState& state, const std::string& rel);

Result<DocumentPreviewResult> document_preview(const AppHandle& app, const std::string& path);
Result<DocumentPreviewResult> document_rederive_preview(const AppHandle& app, const std::string& path,
                                                        const std::optional<std::string>& converter);

// Text extraction (inline and remote images and HTML comments removed).
Result<std::string> document_extract_from_full_path(const std::string& path);
Result<std::string> document_extract_from_bytes(const std::string& filename, std::string_view bytes);
Result<std::string> document_extract_upload(const std::string& filename, const std::string& base64_content);

// The Markdown of a file (text, warning): text files are read as UTF-8,
// other documents go through conversion.
Result<std::pair<std::string, std::optional<std::string>>> extract_markdown_from_path(
    const std::filesystem::path& full);
// Plain text for the retrieval index: files over 120 MB are refused ("文件超过
// 提取上限（120 MB），当前约 {} MB"); the Markdown of extract_markdown_from_path,
// cleaned with strip_for_indexing.
Result<std::string> extract_text_from_path(const std::filesystem::path& full);
// Inline base64 and remote image links become "[图片]"; HTML comments go.
std::string strip_for_indexing(std::string_view text);

// Pixel size from an image file's header; (0, 0) when it cannot be read.
std::pair<uint32_t, uint32_t> image_dimensions(const std::filesystem::path& file);

// The cap on the total content size of the preview cache.
inline constexpr size_t kPreviewCacheMaxBytes = 64u * 1024 * 1024;

}  // namespace kyv::doc_store
