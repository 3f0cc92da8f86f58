// The image store and its catalogue: one record per image the system took
// in (where its file lies, where it came from, its pixel size and the vision
// model's verdict), kept as one JSON document, `KYV/image-store/catalog.json`.
//
// Two roots carry a catalogue: the system library (the primary one, the only
// one written here) and the user's library (read and merged behind it).
// Stored copies lie under `KYV/image-store/files/<h0h1>/<h2h3>/<md5>.<ext>`.
//
// Every writer takes `image_store_mutex()` before the merged load and holds
// it until after the save (a vision request in between included); readers
// take no lock: the save renames a whole file into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decode.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::image_assets {

inline constexpr std::string_view kCatalogRelPath = "KYV/image-store/catalog.json";
inline constexpr std::string_view kStoreFilesRelPath = "KYV/image-store/files";

struct ImageAssetRecord {
  std::string imageId;
  std::string contentMd5;
  std::vector<std::string> originUrls;
  std::string storageRelPath;
  std::optional<std::string> libraryRelPath;
  std::string sourceKind;
  std::optional<std::string> sourcePageUrl;
  std::optional<std::string> sourceTitle;
  std::optional<std::string> query;
  std::string mime;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool isUseful = false;
  bool analysisPending = false;
  std::vector<std::string> rejectionReasons;
  std::string visualSummary;
  std::string visualDetail;
  std::string ocrText;
  std::vector<std::string> tags;
  std::uint32_t usedCount = 0;
  std::optional<std::string> lastIndexedAt;
  std::optional<std::uint64_t> libraryMtimeMs;
  std::optional<std::string> analyzedAt;
  std::string createdAt;
  std::string updatedAt;

  bool operator==(const ImageAssetRecord&) const = default;
};
KYV_RECORD(ImageAssetRecord, KYV_FIELD(imageId, "imageId"), KYV_FIELD(contentMd5, "contentMd5"),
           KYV_FIELD(originUrls, "originUrls").or_default(), KYV_FIELD(storageRelPath, "storageRelPath"),
           KYV_FIELD(libraryRelPath, "libraryRelPath"), KYV_FIELD(sourceKind, "sourceKind"),
           KYV_FIELD(sourcePageUrl, "sourcePageUrl"), KYV_FIELD(sourceTitle, "sourceTitle"),
           KYV_FIELD(query, "query"), KYV_FIELD(mime, "mime"), KYV_FIELD(width, "width").or_default(),
           KYV_FIELD(height, "height").or_default(), KYV_FIELD(isUseful, "isUseful").or_default(),
           KYV_FIELD(analysisPending, "analysisPending").or_default(),
           KYV_FIELD(rejectionReasons, "rejectionReasons").or_default(),
           KYV_FIELD(visualSummary, "visualSummary").or_default(),
           KYV_FIELD(visualDetail, "visualDetail").or_default(), KYV_FIELD(ocrText, "ocrText").or_default(),
           KYV_FIELD(tags, "tags").or_default(), KYV_FIELD(usedCount, "usedCount").or_default(),
           KYV_FIELD(lastIndexedAt, "lastIndexedAt"), KYV_FIELD(libraryMtimeMs, "libraryMtimeMs"),
           KYV_FIELD(analyzedAt, "analyzedAt"), KYV_FIELD(createdAt, "createdAt").or_default(),
           KYV_FIELD(updatedAt, "updatedAt").or_default());

struct GlobalImageCatalog {
  std::vector<ImageAssetRecord> images;
  bool operator==(const GlobalImageCatalog&) const = default;
};
KYV_RECORD(GlobalImageCatalog, KYV_FIELD(images, "images").or_default());

// The right to read, change and rewrite the primary catalogue.
std::mutex& image_store_mutex();

// The catalogue under `root`; a missing, unreadable or invalid file reads as
// an empty catalogue. Parsed catalogues are kept while their file (identity,
// size, modification time) is unchanged.
GlobalImageCatalog load_global_catalog(const std::filesystem::path& root);
// The same without a copy: the kept catalogue itself, never changed.
std::shared_ptr<const GlobalImageCatalog> load_global_catalog_shared(const std::filesystem::path& root);

// The primary catalogue followed by the user library's records whose digest
// is new. Fails only when the system library cannot be provided.
Result<GlobalImageCatalog> load_merged_catalog(const doc_store::AppHandle& app);
// The same without a copy when no library-base record is merged in; for
// readers and for writers that may find nothing to change.
Result<std::shared_ptr<const GlobalImageCatalog>> load_merged_catalog_shared(const doc_store::AppHandle& app);

// The file text: two-space indentation, all 25 keys of every record in order,
// non-ASCII as UTF-8, no final line feed.
std::string catalog_file_text(const GlobalImageCatalog& catalog);

// Replaces the catalogue file under `root` atomically. A file there that does
// not read as a catalogue is first kept aside as catalog.json.corrupt-{ms}.
Result<void> save_global_catalog(const std::filesystem::path& root, const GlobalImageCatalog& catalog);
Result<void> save_primary_catalog(const doc_store::AppHandle& app, const GlobalImageCatalog& catalog);

// base / KYV/image-store/files / digest[0..2] / digest[2..4] / "{digest}.{ext}"
// (a shard is "00" when the digest is too short). Touches no file.
std::filesystem::path storage_path_for_md5(const std::filesystem::path& base, std::string_view md5,
                                           std::string_view extension);

std::string content_md5_hex(std::string_view bytes);

// Milliseconds since 1970; 0 when unknown or earlier.
std::uint64_t file_mtime_ms(const std::filesystem::path& file);

// Pixel size from the file's header; 0 and 0 when it cannot be read.
std::pair<std::uint32_t, std::uint32_t> raster_dimensions(const std::filesystem::path& file);

// "img-" and the 16 hex digits of the FNV-1a hash of `key`.
std::string image_id_for_key(std::string_view key);

}  // namespace kyv::image_assets
