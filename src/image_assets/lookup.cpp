#include "image_assets/lookup.h"

#include <algorithm>

#include "core/utf8.h"

namespace kyv::image_assets {

namespace fs = std::filesystem;

std::string normalize_rel_path_text(std::string_view path) {
  std::string out(utf8::trim(path));
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string normalize_base_path_str(std::string_view path) {
  std::string out = normalize_rel_path_text(path);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string public_image_store_rel_path(std::string_view path) {
  std::string normalised = normalize_rel_path_text(path);
  if (normalised.starts_with("KYV/image-store/") || normalised.starts_with("KYV/downloads/images/"))
    return normalised;
  if (normalised.starts_with("files/")) return "KYV/image-store/" + normalised;
  return normalised;
}

Result<std::string> image_store_rel_path_for_md5(const fs::path& base, std::string_view md5,
                                                 std::string_view extension) {
  const fs::path full = storage_path_for_md5(base, md5, extension);
  const fs::path relative = full.lexically_relative(base);
  if (relative.empty()) return fail("path is not under the base folder");
  std::string text = utf8::from_lossy(relative.string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

const ImageAssetRecord* find_record_for_kb_image_path(const std::vector<ImageAssetRecord>& records,
                                                      std::string_view path) {
  const std::string key = normalize_rel_path_text(path);
  for (const auto& record : records) {
    if (normalize_rel_path_text(record.storageRelPath) == key) return &record;
    if (record.libraryRelPath && normalize_rel_path_text(*record.libraryRelPath) == key) return &record;
  }
  return nullptr;
}

std::optional<ImageAssetRecord> lookup_catalog_record_by_library_path(const doc_store::AppHandle& app,
                                                                      std::string_view path) {
  auto catalog = load_merged_catalog_shared(app);
  const std::vector<ImageAssetRecord> empty;
  const auto& records = catalog ? (*catalog)->images : empty;
  const std::string key = normalize_rel_path_text(path);
  if (const auto* found = find_record_for_kb_image_path(records, key)) return *found;
  const auto slash = key.rfind('/');
  const std::string segment = slash == std::string::npos ? key : key.substr(slash + 1);
  if (segment != key)
    if (const auto* found = find_record_for_kb_image_path(records, segment)) return *found;
  return std::nullopt;
}

}  // namespace kyv::image_assets
