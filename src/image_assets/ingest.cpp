#include "image_assets/ingest.h"

#include <sys/stat.h>

#include <limits>

#include <fmt/format.h>

#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/deferred_images.h"
#include "image_assets/downloads.h"
#include "image_assets/indexing.h"
#include "image_assets/lookup.h"
#include "image_assets/repair.h"
#include "image_assets/resolve.h"
#include "image_assets/vision.h"
#include "prompt/agent_time.h"
#include "web_image_download/image_types.h"

namespace kyv::image_assets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLegacyDownloadsPrefix = "KYV/downloads/images/";

// The path's extension as written, or "jpg"; checked against the bytes.
std::string chosen_extension(std::string_view rel_path, std::string_view bytes) {
  std::string extension = "jpg";
  const std::string written = fs::path(std::string(rel_path)).extension().string();
  if (written.size() > 1 && utf8::is_valid(written)) extension = written.substr(1);
  auto resolved = web_image_download::resolve_image_extension(bytes, "image/" + extension);
  return resolved ? *resolved : extension;
}

// The path fields a library record takes from the file it was found at.
void point_at(ImageAssetRecord& record, std::string_view rel_path, const fs::path& file, std::uint64_t mtime_ms,
              const std::string& mime) {
  record.libraryRelPath = std::string(rel_path);
  record.storageRelPath = std::string(rel_path);
  record.libraryMtimeMs = mtime_ms;
  record.updatedAt = agent::time::now_iso();
  record.mime = mime;
  std::tie(record.width, record.height) = raster_dimensions(file);
}

ImageAssetRecord new_library_record(std::string_view rel_path, const fs::path& file, std::uint64_t mtime_ms,
                                    const std::string& md5, const std::string& mime) {
  ImageAssetRecord record;
  record.imageId = image_id_for_key("lib|" + md5);
  record.contentMd5 = md5;
  record.sourceKind = "library";
  record.analysisPending = true;
  point_at(record, rel_path, file, mtime_ms, mime);
  record.createdAt = agent::time::now_iso();
  record.updatedAt = agent::time::now_iso();
  return record;
}

}  // namespace

bool should_skip_ensure_library_image(const ImageAssetRecord& record, std::string_view normalised_path,
                                      std::uint64_t mtime_ms) {
  const bool same_path = normalize_rel_path_text(record.storageRelPath) == normalised_path ||
                         (record.libraryRelPath && normalize_rel_path_text(*record.libraryRelPath) == normalised_path);
  return same_path && record.libraryMtimeMs == mtime_ms && record.analyzedAt.has_value();
}

bool should_skip_alias_of_existing_md5_with_handle(const doc_store::AppHandle& app, const ImageAssetRecord& record,
                                                   std::string_view normalised_path) {
  const bool has_library_path = record.libraryRelPath && !utf8::trim(*record.libraryRelPath).empty();
  const std::string own = normalize_rel_path_text(has_library_path ? *record.libraryRelPath : record.storageRelPath);
  if (own.empty() || own == normalised_path || record.analysisPending) return false;
  if (utf8::trim(record.visualSummary).empty() && utf8::trim(record.visualDetail).empty() &&
      utf8::trim(record.ocrText).empty())
    return false;
  struct stat st {};
  const fs::path file = resolve_asset_file_path(app, own);
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<void> ensure_library_image_asset(const doc_store::AppHandle& app, const fs::path& base,
                                        std::string_view rel_path) {
  const fs::path file = base / std::string(rel_path);
  // A huge file is never read whole just to be dropped.
  std::error_code ec;
  if (const auto size = fs::file_size(file, ec); !ec && size > kMaxIngestFileBytes) return ok();
  KYV_TRY(RepairedImageBytes read, read_library_image_bytes_repaired(file));
  if (read.bytes.empty() || read.bytes.size() > kMaxIngestBytes) return ok();
  const std::string mime = web_image_download::mime_from_extension(chosen_extension(rel_path, read.bytes));
  const std::string md5 = content_md5_hex(read.bytes);
  const std::string normalised = normalize_rel_path_text(rel_path);

  ImageAssetRecord saved;
  {
    std::lock_guard lock(image_store_mutex());
    KYV_TRY(auto view, load_merged_catalog_shared(app));
    auto known = std::find_if(view->images.begin(), view->images.end(),
                              [&](const ImageAssetRecord& r) { return r.contentMd5 == md5; });
    if (known != view->images.end()) {
      if (should_skip_ensure_library_image(*known, normalised, read.mtime_ms)) return ok();
      if (should_skip_alias_of_existing_md5_with_handle(app, *known, normalised)) return ok();
    }
    // Something changes: work on a copy of the catalogue.
    GlobalImageCatalog catalog = *view;
    auto found = catalog.images.begin() + (known - view->images.begin());
    if (found != catalog.images.end()) {
      ImageAssetRecord copy = *found;
      const bool reuse = has_substantial_vision(copy);
      point_at(copy, rel_path, file, read.mtime_ms, mime);
      if (!reuse) {
        if (copy.sourceKind != "search") copy.sourceKind = "library";
        auto [analysis, success] =
            analyze_bytes_with_vision(app, read.bytes, mime, build_library_vision_hint(rel_path, copy));
        apply_vision_to_record(copy, analysis, success);
        copy.updatedAt = agent::time::now_iso();
      }
      *found = copy;
      saved = std::move(copy);
    } else {
      ImageAssetRecord fresh = new_library_record(rel_path, file, read.mtime_ms, md5, mime);
      auto [analysis, success] =
          analyze_bytes_with_vision(app, read.bytes, mime, fmt::format("库内相对路径：{}", rel_path));
      apply_vision_to_record(fresh, analysis, success);
      fresh.updatedAt = agent::time::now_iso();
      catalog.images.push_back(fresh);
      saved = std::move(fresh);
    }
    KYV_TRY_VOID(save_primary_catalog(app, catalog));
  }
  index_image_asset_if_needed(app, saved, base);
  return ok();
}

Result<std::uint32_t> sync_library_image_files(const doc_store::AppHandle& app, const fs::path& base) {
  if (auto repaired = repair_gzipped_library_images(app, base); !repaired)
    log::line("image_assets", fmt::format("gzip 历史遗留修复失败: {}", repaired.error()));
  KYV_TRY(std::vector<std::string> paths, doc_store::list_image_paths_for_base(base));
  std::uint32_t count = 0;
  for (const auto& path : paths) {
    const std::string normalised = normalize_rel_path_text(path);
    Result<void> done = ok();
    if (normalised.starts_with(kLegacyDownloadsPrefix)) {
      done = register_session_downloaded_image(app, base, path, "");
      if (!done) log::line("image_assets", fmt::format("旧版 Wi 下载图迁移失败 {}: {}", path, done.error()));
    } else {
      done = ensure_library_image_asset(app, base, path);
      if (!done) log::line("image_assets", fmt::format("库图处理失败 {}: {}", path, done.error()));
    }
    if (done && count < std::numeric_limits<std::uint32_t>::max()) ++count;
  }
  return count;
}

}  // namespace kyv::image_assets
