// Hooks: the places where the library store hands work to subsystems that
// are built elsewhere (library watchers, derived Markdown, re-indexing, the
// skills seed, ...). Each slot is empty until its owner installs it at
// start-up; an empty slot does nothing (or, where a result is needed, gives
// the documented fallback).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store {

// What a conversion reports about the derived Markdown file it produced.
struct EnsureDerivedResult {
  std::filesystem::path derived_path;
  std::string converter_kind;
  std::optional<std::string> warning;
};
// A derived file brought up to date, with its body.
struct DerivedPreviewSource {
  EnsureDerivedResult result;
  std::string body;
};

struct Hooks {
  // Background set-up of a library root (folders, orphan purge, watcher);
  // runs on the task pool, never awaited. Empty: the library store's own
  // (library_path_background_setup); tests replace it.
  std::function<void(const AppHandle&, const std::filesystem::path& root, bool purge)> library_background_setup;
  // The watcher of system-library/AIGC/writes: start, and release before an import.
  std::function<void(const AppHandle&)> ensure_aigc_writes_watcher;
  std::function<void(const AppHandle&)> release_aigc_writes_watcher;
  // Stops every library-source watcher before an import. Empty: the
  // library store's own (library_sources::release_all_source_watchers).
  std::function<void(const AppHandle&)> release_all_source_watchers;
  // Seeds the built-in prompt skills; its outcome is ignored.
  std::function<void(const AppHandle&)> seed_skills;
  // One-shot purge of legacy chat rows (the channel archive's); empty: only
  // the ledger table is created.
  std::function<Result<void>(const AppHandle&)> migrate_purge_task_inbound_notices;
  // Re-index a file written under the system library / drop a deleted one.
  std::function<void(const AppHandle&, const std::filesystem::path&)> schedule_index_after_write;
  std::function<void(const AppHandle&, const std::filesystem::path&)> remove_index_after_delete;
  // Markdown normalisation before a .md/.markdown file is written; empty:
  // the text is written as given.
  std::function<std::string(std::string_view)> normalize_markdown_for_disk;
  // Derived Markdown of a converted document (root, root-relative path);
  // empty: such documents cannot be read in this build.
  std::function<Result<std::string>(const std::filesystem::path&, const std::string&)> ensure_derived_markdown_body;

  // --- Derived Markdown (document conversion) as previews and watchers use it.
  // Whether a root-relative file is read and previewed through derived
  // Markdown; empty: the store's own extension table.
  std::function<bool(std::string_view rel)> rel_uses_derived_pipeline;
  // Drops the derived output of one root-relative source path; empty: nothing.
  std::function<void(const std::filesystem::path& root, const std::string& rel)> invalidate_derived;
  // Removes derived files whose source is gone; empty: nothing.
  std::function<void(const std::filesystem::path& root)> purge_derived_orphans;
  // Brings the derived file up to date and reads it; empty: conversion is
  // not available in this build.
  std::function<Result<DerivedPreviewSource>(const std::filesystem::path& root, const std::string& rel)>
      ensure_derived_for_preview;
  // Converts again with the given converter (none: automatic choice).
  std::function<Result<EnsureDerivedResult>(const std::filesystem::path& root, const std::string& rel,
                                            const std::optional<std::string>& converter)>
      force_rederive;
  // Cache-key parts of the derived file; empty: 0 and "none".
  std::function<uint64_t(const std::filesystem::path& root, const std::string& rel)> derived_mtime_ms;
  std::function<std::string(const std::filesystem::path& root, const std::string& rel)> derived_converter_cache_tag;
  // Display label of a converter kind; empty: the kind itself.
  std::function<std::string(const std::string& kind)> converter_kind_label;
  // The converter choices offered for a path (array of {"id","label","recommended"}); empty: [].
  std::function<Json(const std::string& rel)> list_derived_converter_options;
  // Markdown of an HTML or convertible document on disk (text, warning);
  // empty: conversion is not available in this build. Text files never
  // reach it.
  std::function<Result<std::pair<std::string, std::optional<std::string>>>(const std::filesystem::path& full)>
      extract_markdown_from_document;
  // Removes images with inline or remote targets and HTML comments before
  // text is indexed or handed to the model; empty: the store's interim pattern.
  std::function<std::string(std::string_view)> strip_for_indexing;
  // Plain text of a library file for the retrieval index, already stripped
  // (the index writer's fallback when a file has no derived Markdown); empty:
  // only UTF-8 text files can be indexed.
  std::function<Result<std::string>(const std::filesystem::path& full)> extract_text_from_path;

  // --- Image catalogue as the image preview uses it.
  // The file of an image that is not under the library root (the image store's copy).
  std::function<std::optional<std::filesystem::path>(const AppHandle&, const std::string& rel)> image_asset_file_path;
  // Registers (and analyses when needed) the image; outcome ignored.
  std::function<void(const AppHandle&, const std::filesystem::path& base, const std::string& rel)>
      ensure_library_image_asset;
  // The catalogue record of the image as an image preview payload object
  // (keys of the payload), or nothing when there is none.
  std::function<std::optional<Json>(const AppHandle&, const std::string& rel)> image_catalog_record;
  // The media type of an image extension (the web image module's table).
  // Empty: "image/jpeg", the table's fallback.
  std::function<std::string(std::string_view ext)> mime_from_extension;

  // --- Settings as the settings commands show and take them (internal
  // reads and writes never pass through these).
  // The value shown for a stored setting, e.g. with secrets masked, or a
  // refusal to show it; empty: the stored value.
  std::function<Result<std::optional<std::string>>(const std::string& key, const std::optional<std::string>& value)>
      display_setting_value;
  // The value to store for what the interface sent, e.g. with masked
  // secrets swapped back for the stored ones, or a refusal; empty: as sent.
  std::function<Result<std::string>(const AppHandle&, const std::string& key, const std::string& value)>
      prepare_setting_value;
};

// A copy of the installed hooks (safe from any thread).
Hooks hooks();
// Installs or changes hooks (start-up, tests).
void update_hooks(const std::function<void(Hooks&)>& edit);

}  // namespace kyv::doc_store
