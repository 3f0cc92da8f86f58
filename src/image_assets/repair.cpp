#include "image_assets/repair.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/utf8.h"
#include "image_assets/catalog.h"
#include "image_assets/indexing.h"
#include "prompt/agent_time.h"
#include "vector_store/index.h"
#include "web_image_download/image_types.h"

namespace kyv::image_assets {

namespace fs = std::filesystem;

namespace {

// Replaces the file with the decoded picture (through a temporary file, so a
// failure never leaves half a picture). A file the user made read-only is
// left as it is.
Result<void> write_back(const fs::path& file, const std::string& bytes) {
  if (::access(file.c_str(), W_OK) != 0) return fail(std::strerror(errno));
  files::WriteOptions options;
  options.create_parent_folders = false;
  options.bare_error_message = true;
  return files::write_file_atomic(file, bytes, options);
}

void reset_repaired_record(ImageAssetRecord& record, const fs::path& file, const std::string& decoded) {
  record.contentMd5 = content_md5_hex(decoded);
  record.mime = web_image_download::mime_from_extension(web_image_download::sniff_image_extension(decoded));
  std::tie(record.width, record.height) = raster_dimensions(file);
  record.libraryMtimeMs = file_mtime_ms(file);
  record.analyzedAt.reset();
  record.isUseful = false;
  record.analysisPending = true;
  record.rejectionReasons.clear();
  record.tags.clear();
  record.visualSummary.clear();
  record.visualDetail.clear();
  record.ocrText.clear();
  record.updatedAt = agent::time::now_iso();
}

}  // namespace

Result<RepairedImageBytes> read_library_image_bytes_repaired(const fs::path& file) {
  KYV_TRY(std::string content, files::read_file(file));
  const std::uint64_t mtime = file_mtime_ms(file);
  auto decoded = web_image_download::try_decompress_gzip_to_image_bytes(content);
  if (!decoded) return RepairedImageBytes{std::move(content), mtime, false};
  if (auto written = write_back(file, *decoded); !written) {
    log::line("image_assets", fmt::format("gzip 修复写回失败 {}: {}", file.string(), written.error()));
    return RepairedImageBytes{std::move(*decoded), mtime, true};
  }
  return RepairedImageBytes{std::move(*decoded), file_mtime_ms(file), true};
}

Result<RepairGzipResult> repair_gzipped_library_images_inner(const fs::path& base) {
  GlobalImageCatalog catalog = load_global_catalog(base);
  RepairGzipResult result;
  for (auto& record : catalog.images) {
    const bool has_library_path = record.libraryRelPath && !utf8::trim(*record.libraryRelPath).empty();
    const fs::path file = base / (has_library_path ? *record.libraryRelPath : record.storageRelPath);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxRepairFileBytes) continue;
    auto content = files::read_file(file);
    if (!content) continue;
    auto decoded = web_image_download::try_decompress_gzip_to_image_bytes(*content);
    if (!decoded || !write_back(file, *decoded)) continue;
    reset_repaired_record(record, file, *decoded);
    result.repaired_paths.push_back(record.storageRelPath);
    if (result.repaired_count < std::numeric_limits<std::uint32_t>::max()) ++result.repaired_count;
  }
  if (result.repaired_count > 0) KYV_TRY_VOID(save_global_catalog(base, catalog));
  return result;
}

Result<void> repair_gzipped_library_images(const doc_store::AppHandle& app, const fs::path& base) {
  std::lock_guard lock(image_store_mutex());
  KYV_TRY(RepairGzipResult result, repair_gzipped_library_images_inner(base));
  for (const auto& path : result.repaired_paths)
    (void)vector_store::remove_indexed_path(app, std::string(kImageAssetsSourceId), path);
  return ok();
}

}  // namespace kyv::image_assets
