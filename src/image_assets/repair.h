// Image files that hold a gzip stream wrapping the picture (left by earlier
// versions) are turned back into plain image files wherever they are met.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::image_assets {

// A record's file larger than this is passed over without being read: 12 MiB
// of picture plus room for any gzip wrapper around it.
inline constexpr std::uint64_t kMaxRepairFileBytes = 12648448;

struct RepairedImageBytes {
  std::string bytes;
  std::uint64_t mtime_ms = 0;
  bool was_gzipped = false;
};

// The file's picture; a gzip-wrapped one is written back decoded (a failed
// write-back is logged and the decoded bytes are still given).
Result<RepairedImageBytes> read_library_image_bytes_repaired(const std::filesystem::path& file);

struct RepairGzipResult {
  std::vector<std::string> repaired_paths;  // storageRelPath of each repaired record
  std::uint32_t repaired_count = 0;         // saturating
};

// Repairs the records of the catalogue stored under `base`, resets their
// verdicts and saves that catalogue (only when something was repaired).
Result<RepairGzipResult> repair_gzipped_library_images_inner(const std::filesystem::path& base);

// The same under the image store's mutex, then takes the repaired paths out
// of the retrieval index.
Result<void> repair_gzipped_library_images(const doc_store::AppHandle& app, const std::filesystem::path& base);

}  // namespace kyv::image_assets
