// Derived Markdown: the Markdown rendering of library files that cannot be
// shown or indexed directly, kept under KYV/derived inside the library root
// with a JSON sidecar recording the source state and the converter. Storage,
// the life of a derived file, and the choice of a converter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kyv::derived_md {

namespace fs = std::filesystem;

// ---- store ------------------------------------------------------------------

struct DerivedSidecarMeta {
  uint32_t schema_version = 1;
  uint32_t pipeline_version = 1;
  std::string source_rel_path;
  uint64_t source_mtime_ms = 0;
  uint64_t source_size = 0;
  std::string source_hash_short;
  std::string converter_kind;
  std::string converter_version;
  uint64_t generated_at_ms = 0;
  std::optional<std::string> note;
  std::optional<std::string> derive_env_fingerprint;
};

struct SourceFingerprint {
  uint64_t mtime_ms = 0;
  uint64_t size = 0;
  std::string hash_short;  // MD5 of the first and last 64 KiB
};

std::string normalize_rel_path(std::string_view rel);
bool in_derived_tree(std::string_view normalized_rel);
fs::path derived_md_file_path(const fs::path& root, std::string_view rel);
void ensure_derived_dir_exists(const fs::path& root);
void clear_derived_media_dirs(const fs::path& derived_md);
// The media folders a conversion may write beside the derived file, and its
// sidecar ("<derived>.meta.json").
std::vector<fs::path> derived_media_dirs(const fs::path& derived_md);
fs::path derived_sidecar_path(const fs::path& derived_md);
// Every file a derivation writes (the Markdown, its sidecar, the media
// folders) lies inside the root and leads there once links are followed;
// "目标路径越界" otherwise.
Result<void> ensure_derived_outputs_inside(const fs::path& root, const fs::path& derived_md);
bool rel_needs_placeholder_media(std::string_view rel);
bool rel_uses_derived_pipeline(std::string_view rel);

std::string sidecar_text(const DerivedSidecarMeta& meta);
Result<DerivedSidecarMeta> parse_sidecar(std::string_view text);
// Absent when the file does not exist.
Result<std::optional<DerivedSidecarMeta>> read_meta(const fs::path& sidecar);
Result<SourceFingerprint> source_meta(const fs::path& source);
bool meta_stale(const DerivedSidecarMeta& meta, uint64_t mtime_ms, uint64_t size, std::string_view hash);
std::string current_derive_env_fingerprint();
uint64_t derived_mtime_ms(const fs::path& root, std::string_view rel);
std::string derived_converter_cache_tag(const fs::path& root, std::string_view rel);
Result<std::string> read_derived_markdown(const fs::path& root, std::string_view rel);
Result<std::string> read_derived_markdown_file(const fs::path& path);
uint64_t now_ms();

// ---- lifecycle --------------------------------------------------------------

struct EnsureDerivedResult {
  fs::path derived_md_path;
  std::string converter_kind;
  std::optional<std::string> note;
};

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

Result<EnsureDerivedResult> ensure_derived(const fs::path& root, std::string_view rel);
Result<EnsureDerivedResult> force_rederive(const fs::path& root, std::string_view rel,
                                           const std::optional<std::string>& converter);
Result<std::pair<EnsureDerivedResult, std::string>> ensure_derived_markdown_body(const fs::path& root,
                                                                                std::string_view rel);
void invalidate(const fs::path& root, std::string_view rel);
void purge_orphans(const fs::path& root);
bool derived_needs_reindex_for_learning_sync(const fs::path& root, std::string_view rel);

// ---- converters -------------------------------------------------------------

struct Conversion {
  std::string markdown;
  std::string kind;
  std::string version;
  std::optional<std::string> note;
};

struct DerivedConverterOption {
  std::string id;
  std::string label;
  bool recommended = false;
};

Result<Conversion> convert_by_extension(const fs::path& source, std::string_view rel, const fs::path& derived_md,
                                        std::string_view derived_rel, const std::optional<std::string>& converter);
Result<Conversion> run_officetext_derived(const fs::path& source, const fs::path& derived_md,
                                          std::string_view derived_rel);
std::string converter_kind_label(std::string_view kind);
std::vector<DerivedConverterOption> list_derived_converter_options(std::string_view rel);
Json converter_options_json(const std::vector<DerivedConverterOption>& options);

// ---- PDF page recognition, as the converters reach it -----------------------

enum class PdfOcrMode { Auto, System, Tesseract };

struct PdfOcrOutcome {
  std::string markdown;
  std::string engine_label;
};

// The PDF engine and the recognition engines. Empty slots: no PDF engine can
// be loaded and Tesseract does not resolve. Tests inject their own.
struct PdfEngines {
  std::function<Result<void>()> pdfium_singleton;
  std::function<bool()> tesseract_resolved;
  std::function<Result<PdfOcrOutcome>(const fs::path& pdf, PdfOcrMode mode)> pdf_ocr_to_markdown;
  // Environment fingerprint inputs.
  std::function<std::optional<std::string>()> tesseract_version;
  std::function<std::string()> pdfium_strategy_text;  // "sys", "fixed:{}" ...
  std::function<std::string()> tess_ocr_lang_current;
};
void set_pdf_engines(PdfEngines engines);

// Fills the library store's derived-Markdown hooks.
void install_doc_store_hooks();

}  // namespace kyv::derived_md
