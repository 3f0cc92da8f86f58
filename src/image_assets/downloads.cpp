#include "image_assets/downloads.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/files.h"
#include "core/utf8.h"
#include "doc_store/system_vault.h"
#include "image_assets/catalog.h"
#include "image_assets/indexing.h"
#include "image_assets/ingest.h"
#include "image_assets/lookup.h"
#include "image_assets/repair.h"
#include "image_assets/vision.h"
#include "prompt/agent_time.h"
#include "web_image_download/image_types.h"

namespace kyv::image_assets {

namespace fs = std::filesystem;

namespace {

bool is_blank(const std::optional<std::string>& value) { return !value || utf8::trim(*value).empty(); }

// The key under which a source address is kept in `originUrls`.
std::string address_key(std::string_view source_url) { return std::string(utf8::trim(source_url)); }

Result<void> write_if_absent(const fs::path& file, std::string_view bytes) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return ok();
  files::WriteOptions options;
  options.create_parent_folders = false;
  options.bare_error_message = true;
  return files::write_file_atomic(file, bytes, options);
}

}  // namespace

Result<StoredDownload> ingest_session_downloaded_image(const doc_store::AppHandle& app, std::string_view bytes,
                                                       std::string_view extension, std::string_view content_type,
                                                       std::string_view source_url) {
  if (bytes.empty()) return fail("图片为空");
  if (bytes.size() > kMaxIngestBytes) return fail(fmt::format("图片超过上限 {} 字节", kMaxIngestBytes));
  auto resolved = web_image_download::resolve_image_extension(bytes, content_type);
  const std::string ext = resolved ? *resolved : std::string(extension);
  const std::string md5 = content_md5_hex(bytes);
  const std::string source = std::string(utf8::trim(source_url));
  const std::string key = address_key(source_url);
  const std::string hint = fmt::format(";会话/工具下载（web_download_image）；图片 URL：{}", source);

  KYV_TRY_VOID(system_vault::ensure_system_library_layout(app));
  KYV_TRY(fs::path root, system_vault::system_library_root(app));
  std::error_code ec;
  fs::create_directories(root / fs::path(std::string(kStoreFilesRelPath)), ec);
  if (ec) return fail(ec.message());
  KYV_TRY(std::string store_rel, image_store_rel_path_for_md5(root, md5, ext));
  const fs::path absolute = root / store_rel;
  fs::create_directories(absolute.parent_path(), ec);
  if (ec) return fail(ec.message());
  KYV_TRY_VOID(write_if_absent(absolute, bytes));
  const std::uint64_t mtime = file_mtime_ms(absolute);
  const std::string mime = web_image_download::mime_from_extension(ext);
  const auto [width, height] = raster_dimensions(absolute);

  ImageAssetRecord saved;
  {
    std::lock_guard lock(image_store_mutex());
    KYV_TRY(GlobalImageCatalog catalog, load_merged_catalog(app));
    auto found = std::find_if(catalog.images.begin(), catalog.images.end(),
                              [&](const ImageAssetRecord& r) { return r.contentMd5 == md5; });
    if (found != catalog.images.end()) {
      ImageAssetRecord copy = *found;
      if (std::find(copy.originUrls.begin(), copy.originUrls.end(), key) == copy.originUrls.end())
        copy.originUrls.push_back(key);
      copy.storageRelPath = store_rel;
      copy.libraryMtimeMs = mtime;
      if (width != 0 && height != 0) std::tie(copy.width, copy.height) = std::tie(width, height);
      copy.mime = mime;
      if (is_blank(copy.sourcePageUrl)) copy.sourcePageUrl = source;
      if (is_blank(copy.query)) copy.query = std::string(kDownloadToolName);
      if (!has_substantial_vision(copy)) {
        const std::string vision_hint =
            copy.sourceKind == "search" ? hint : build_library_vision_hint(store_rel, copy);
        auto [analysis, success] = analyze_bytes_with_vision(app, bytes, mime, vision_hint);
        apply_vision_to_record(copy, analysis, success);
      }
      if (copy.sourceKind != "search") copy.sourceKind = "library";
      if (is_blank(copy.sourceTitle)) copy.sourceTitle = std::string(kDownloadSourceTitle);
      copy.updatedAt = agent::time::now_iso();
      *found = copy;
      saved = std::move(copy);
    } else {
      ImageAssetRecord fresh;
      fresh.imageId = image_id_for_key("md5|" + md5);
      fresh.contentMd5 = md5;
      fresh.originUrls = {key};
      fresh.storageRelPath = store_rel;
      fresh.sourceKind = "library";
      fresh.sourcePageUrl = source;
      fresh.sourceTitle = std::string(kDownloadSourceTitle);
      fresh.query = std::string(kDownloadToolName);
      fresh.mime = mime;
      fresh.width = width;
      fresh.height = height;
      fresh.analysisPending = true;
      fresh.libraryMtimeMs = mtime;
      fresh.createdAt = agent::time::now_iso();
      fresh.updatedAt = agent::time::now_iso();
      auto [analysis, success] = analyze_bytes_with_vision(app, bytes, mime, hint);
      apply_vision_to_record(fresh, analysis, success);
      fresh.updatedAt = agent::time::now_iso();
      catalog.images.push_back(fresh);
      saved = std::move(fresh);
    }
    KYV_TRY_VOID(save_primary_catalog(app, catalog));
  }
  index_image_asset_if_needed(app, saved, std::nullopt);
  return StoredDownload{std::move(store_rel), absolute};
}

Result<void> register_session_downloaded_image(const doc_store::AppHandle& app, const fs::path& base,
                                               std::string_view rel_path, std::string_view source_url) {
  const std::string rel = normalize_rel_path_text(rel_path);
  const fs::path file = base / rel;
  // A huge file is never read whole just to be dropped.
  std::error_code ec;
  if (const auto size = fs::file_size(file, ec); !ec && size > kMaxIngestFileBytes) return ok();
  KYV_TRY(RepairedImageBytes read, read_library_image_bytes_repaired(file));
  if (read.bytes.empty() || read.bytes.size() > kMaxIngestBytes) return ok();
  std::string extension = "jpg";
  const std::string written = fs::path(rel).extension().string();
  if (written.size() > 1 && utf8::is_valid(written)) extension = written.substr(1);
  KYV_TRY(auto stored, ingest_session_downloaded_image(app, read.bytes, extension, "image/" + extension, source_url));
  (void)stored;
  return ok();
}

}  // namespace kyv::image_assets
