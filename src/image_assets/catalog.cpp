#include "image_assets/catalog.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "doc_store/agent_library_base.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/log.h"
#include "doc_store/previews.h"
#include "doc_store/system_vault.h"

namespace kyv::image_assets {

namespace fs = std::filesystem;

namespace {

// What identifies one version of a catalogue file.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// One parsed catalogue file: null when the file did not read. Shared and
// never changed, so readers need no copy.
struct CachedCatalog {
  FileStamp stamp;
  std::shared_ptr<const GlobalImageCatalog> catalog;
};

std::mutex& cache_mu() {
  static std::mutex mu;
  return mu;
}
std::map<fs::path, CachedCatalog>& cache() {  // guarded by cache_mu()
  static std::map<fs::path, CachedCatalog> entries;
  return entries;
}

// The file as a catalogue; null when it is missing or does not read.
// `exists` tells the two apart.
std::shared_ptr<const GlobalImageCatalog> read_catalog_file(const fs::path& file, bool* exists = nullptr) {
  const auto stamp = stamp_of(file);
  if (exists) *exists = stamp.has_value();
  if (!stamp) return nullptr;
  {
    std::lock_guard lock(cache_mu());
    if (auto it = cache().find(file); it != cache().end() && it->second.stamp == *stamp) return it->second.catalog;
  }
  std::shared_ptr<const GlobalImageCatalog> parsed;
  if (auto text = files::read_file(file)) {
    if (auto catalog = decode::decode_text<GlobalImageCatalog>(*text))
      parsed = std::make_shared<const GlobalImageCatalog>(std::move(*catalog));
  }
  std::lock_guard lock(cache_mu());
  cache()[file] = CachedCatalog{*stamp, parsed};
  return parsed;
}

std::shared_ptr<const GlobalImageCatalog> empty_catalog() {
  static const auto empty = std::make_shared<const GlobalImageCatalog>();
  return empty;
}

fs::path catalog_path(const fs::path& root) { return root / fs::path(std::string(kCatalogRelPath)); }

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A catalogue file that exists but does not read is kept aside rather than
// overwritten, so one bad record never loses every verdict silently.
void keep_unreadable_aside(const fs::path& file) {
  bool exists = false;
  if (read_catalog_file(file, &exists) || !exists) return;
  auto aside = files::set_aside(file, fmt::format("corrupt-{}", now_ms()));
  if (aside) log::line("image_assets", fmt::format("unreadable catalogue kept as {}", aside->string()));
}

}  // namespace

std::mutex& image_store_mutex() {
  static std::mutex mu;
  return mu;
}

GlobalImageCatalog load_global_catalog(const fs::path& root) { return *load_global_catalog_shared(root); }

std::shared_ptr<const GlobalImageCatalog> load_global_catalog_shared(const fs::path& root) {
  auto catalog = read_catalog_file(catalog_path(root));
  return catalog ? catalog : empty_catalog();
}

Result<std::shared_ptr<const GlobalImageCatalog>> load_merged_catalog_shared(const doc_store::AppHandle& app) {
  KYV_TRY_VOID(system_vault::ensure_system_library_layout(app));
  KYV_TRY(fs::path system_root, system_vault::system_library_root(app));
  auto primary = load_global_catalog_shared(system_root);
  auto base = agent::library_fs::agent_library_base(app);
  if (!base) return primary;
  // Component-wise: repeated or trailing separators do not make another folder.
  const fs::path library_root = fs::path(*base).lexically_normal();
  auto without_trailing = [](fs::path p) { return p.has_filename() ? p : p.parent_path(); };
  if (without_trailing(library_root) == without_trailing(system_root.lexically_normal())) return primary;
  auto second = load_global_catalog_shared(fs::path(*base));
  if (second->images.empty()) return primary;
  auto merged = std::make_shared<GlobalImageCatalog>(*primary);
  std::unordered_set<std::string> known;
  for (const auto& record : merged->images) known.insert(record.contentMd5);
  for (const auto& record : second->images)
    if (known.insert(record.contentMd5).second) merged->images.push_back(record);
  return std::shared_ptr<const GlobalImageCatalog>(std::move(merged));
}

Result<GlobalImageCatalog> load_merged_catalog(const doc_store::AppHandle& app) {
  KYV_TRY(auto shared, load_merged_catalog_shared(app));
  return *shared;
}

std::string catalog_file_text(const GlobalImageCatalog& catalog) {
  Json images = Json::array();
  for (const auto& record : catalog.images) images.push_back(decode::to_json(record));
  Json document = Json::object();
  document["images"] = std::move(images);
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<void> save_global_catalog(const fs::path& root, const GlobalImageCatalog& catalog) {
  const fs::path file = catalog_path(root);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("创建目录失败: {}", ec.message()));
  keep_unreadable_aside(file);
  files::WriteStep step = files::WriteStep::Write;
  files::WriteOptions options;
  options.create_parent_folders = false;
  options.bare_error_message = true;
  options.failed_step = &step;
  auto written = files::write_file_atomic(file, catalog_file_text(catalog), options);
  if (written) return ok();
  switch (step) {
    case files::WriteStep::Folder:
      return fail(fmt::format("创建目录失败: {}", written.error()));
    case files::WriteStep::TempFile:
      return fail(fmt::format("创建临时文件失败: {}", written.error()));
    case files::WriteStep::Write:
      return fail(fmt::format("写入临时文件失败: {}", written.error()));
    case files::WriteStep::Rename:
      return fail(fmt::format("原子替换失败: {}", written.error()));
  }
  return fail(written.error());
}

Result<void> save_primary_catalog(const doc_store::AppHandle& app, const GlobalImageCatalog& catalog) {
  KYV_TRY_VOID(system_vault::ensure_system_library_layout(app));
  KYV_TRY(fs::path system_root, system_vault::system_library_root(app));
  return save_global_catalog(system_root, catalog);
}

fs::path storage_path_for_md5(const fs::path& base, std::string_view md5, std::string_view extension) {
  const std::string first = md5.size() >= 2 ? std::string(md5.substr(0, 2)) : "00";
  const std::string second = md5.size() >= 4 ? std::string(md5.substr(2, 2)) : "00";
  return base / fs::path(std::string(kStoreFilesRelPath)) / first / second / fmt::format("{}.{}", md5, extension);
}

std::string content_md5_hex(std::string_view bytes) { return hash::md5_hex(bytes); }

std::uint64_t file_mtime_ms(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

std::pair<std::uint32_t, std::uint32_t> raster_dimensions(const fs::path& file) {
  return doc_store::image_dimensions(file);
}

std::string image_id_for_key(std::string_view key) { return fmt::format("img-{:016x}", hash::fnv1a_64(key)); }

}  // namespace kyv::image_assets
