// Builds the embedded front-end asset table: every file of the front end's
// output folder, Brotli-compressed, in a perfect-hash map, with the SHA-256
// policy hashes of its script files and of the inline scripts of its pages.
//
// Used by the build-time generator and by tests that need a table of their
// own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_config/asset_types.h"
#include "core/result.h"

namespace kyv::assetgen {

using app_config::PhfBucket;

struct SourceFile {
  std::string key;  // "/" + path relative to the folder, "/" separated
  std::string content;
};

// A perfect-hash layout: slots[i] is the index (into the keys given) of the
// key that lands on slot i.
struct PhfLayout {
  std::uint64_t seed = 0;
  std::vector<PhfBucket> buckets;
  std::vector<std::size_t> slots;
};
PhfLayout build_phf(const std::vector<std::string>& keys);

std::string brotli_compress(std::string_view data);

// "'sha256-<Base64 of the digest>'".
std::string policy_source(std::string_view content);

// Contents of the inline <script> elements (those without a src attribute).
std::vector<std::string> inline_scripts(std::string_view html);

// Owns every byte of a table and exposes it as the runtime's view.
class BuiltTable {
 public:
  BuiltTable() = default;
  BuiltTable(const BuiltTable&) = delete;
  BuiltTable& operator=(const BuiltTable&) = delete;

  app_config::EmbeddedAssetTable view() const;

  // In slot order.
  std::uint64_t files_seed = 0;
  std::vector<PhfBucket> files_buckets;
  std::vector<std::string> keys;
  std::vector<std::string> compressed;
  std::vector<std::string> shared_sources;  // script files, in key order
  std::uint64_t pages_seed = 0;
  std::vector<PhfBucket> page_buckets;
  std::vector<std::string> page_keys;
  std::vector<std::vector<std::string>> page_sources;

 private:
  friend std::unique_ptr<BuiltTable> build_table(std::vector<SourceFile> files, unsigned threads);
  void make_views();
  std::vector<app_config::AssetEntry> entry_views_;
  std::vector<app_config::PolicyHash> shared_views_;
  std::vector<std::vector<app_config::PolicyHash>> page_hash_views_;
  std::vector<app_config::PageHashes> page_views_;
};

// Compresses on up to `threads` threads.
std::unique_ptr<BuiltTable> build_table(std::vector<SourceFile> files, unsigned threads = 4);

// Every regular file below the folder, hidden ones included, sorted by key.
Result<std::vector<SourceFile>> read_folder(const std::filesystem::path& folder);

// Writes <out>/assets.bin (the streams, back to back), <out>/asset_blob.cpp
// (pulls assets.bin into the object file with .incbin) and
// <out>/asset_table.cpp (seed, buckets, keys, offsets, hashes).
Result<void> write_sources(const BuiltTable& table, const std::filesystem::path& out_dir);

}  // namespace kyv::assetgen
