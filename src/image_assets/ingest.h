// Library pictures into the catalogue, one at a time: hash the file, find or
// make its record, get a verdict when the record has none worth keeping,
// save, then index the record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "image_assets/catalog.h"

namespace kyv::image_assets {

// Pictures outside 1..kMaxIngestBytes are left alone; a file bigger than
// kMaxIngestFileBytes is not even read (room for a gzip wrapper around an
// accepted picture).
inline constexpr std::uint64_t kMaxIngestBytes = 12582912;
inline constexpr std::uint64_t kMaxIngestFileBytes = 12648448;

// Success also covers every case in which nothing had to be done.
Result<void> ensure_library_image_asset(const doc_store::AppHandle& app, const std::filesystem::path& base,
                                        std::string_view rel_path);

// The command "rag_image_assets_sync": repairs gzip-wrapped pictures, then
// takes in every listed picture of the base one at a time (legacy downloads
// through their migration) and answers how many calls succeeded.
Result<std::uint32_t> sync_library_image_files(const doc_store::AppHandle& app, const std::filesystem::path& base);

// The record already describes this path at this modification time.
bool should_skip_ensure_library_image(const ImageAssetRecord& record, std::string_view normalised_path,
                                      std::uint64_t mtime_ms);

// The picture is a second copy of content the record describes, with text,
// under another path that still exists.
bool should_skip_alias_of_existing_md5_with_handle(const doc_store::AppHandle& app, const ImageAssetRecord& record,
                                                   std::string_view normalised_path);

}  // namespace kyv::image_assets
