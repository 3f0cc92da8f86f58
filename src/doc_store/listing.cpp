#include "doc_store/listing.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/utf8.h"
#include "doc_store/library_root.h"
#include "doc_store/paths.h"
#include "doc_store/system_vault.h"
#include "doc_store/text_util.h"

namespace kyv::doc_store {

namespace fs = std::filesystem;
using namespace detail;

namespace {

using DirKey = std::pair<dev_t, ino_t>;

std::optional<DirKey> dir_key(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return DirKey{st.st_dev, st.st_ino};
}

std::string ext_lower_unicode(const fs::path& p) {
  auto ext = p.extension().native();
  if (!ext.empty()) ext.erase(0, 1);
  if (!utf8::is_valid(ext)) return {};
  return unicode_lower(ext);
}

Result<void> walk(const fs::path& base, const fs::path& dir, std::vector<DocItem>& out, std::vector<DirKey>& on_path) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error_text(ec));
    const auto& entry = it->path();
    auto name = lossy(entry.filename().native());
    if (name.starts_with(".") || name.starts_with("~$")) continue;
    std::error_code e2;
    if (fs::is_directory(entry, e2)) {
      auto rel = slashes(lossy(entry.lexically_relative(base).native()));
      if (rel == "KYV/derived" || rel.starts_with("KYV/derived/")) continue;
      auto key = dir_key(entry);
      if (key && std::find(on_path.begin(), on_path.end(), *key) != on_path.end()) continue;
      if (key) on_path.push_back(*key);
      auto r = walk(base, entry, out, on_path);
      if (key) on_path.pop_back();
      if (!r) return r;
      continue;
    }
    if (!is_indexable_extension(ext_lower_unicode(entry))) continue;
    if (!path_is_under(entry, base)) return fail("strip prefix");
    out.push_back({slashes(lossy(entry.lexically_relative(base).native())), name, false});
  }
  if (ec) return fail(os_error_text(ec));
  return ok();
}

Result<std::vector<DocItem>> walk_base(const fs::path& base) {
  std::vector<DocItem> out;
  std::vector<DirKey> on_path;
  if (auto key = dir_key(base)) on_path.push_back(*key);
  KYV_TRY_VOID(walk(base, base, out, on_path));
  return out;
}

Result<std::vector<DocItem>> system_listing(const fs::path& root, const std::string& prefix,
                                            const std::optional<std::string>& dir) {
  std::string_view d = dir ? utf8::trim(*dir) : std::string_view();
  while (d.starts_with("/")) d.remove_prefix(1);
  while (d.starts_with(prefix)) d.remove_prefix(prefix.size());
  if (d.find("..") != std::string_view::npos) return fail("非法路径");
  fs::path target = root;
  if (!d.empty()) {
    auto resolved = system_vault::normalize_under_root(root, d);
    if (!resolved) return fail("路径越界");
    target = *resolved;
  }
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return std::vector<DocItem>();
  if (!S_ISDIR(st.st_mode)) return fail("不是目录");
  std::error_code ec;
  fs::directory_iterator it(target, ec);
  if (ec) return fail(os_error_text(ec));
  std::vector<DocItem> items;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = it->path();
    auto name = lossy(entry.filename().native());
    if (name.starts_with(".")) continue;
    std::error_code e2;
    bool is_dir = fs::is_directory(entry, e2);
    if (!is_dir && !is_sidebar_supported_extension(ext_lower_unicode(entry))) continue;
    auto rel = slashes(lossy(entry.lexically_relative(root).native()));
    items.push_back({prefix + rel, name, is_dir});
  }
  std::stable_sort(items.begin(), items.end(), [](const DocItem& a, const DocItem& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return unicode_lower(a.name) < unicode_lower(b.name);
  });
  return items;
}

}  // namespace

Result<void> walk_indexable(const fs::path& base, const fs::path& dir, std::vector<DocItem>& out) {
  std::vector<DirKey> on_path;
  if (auto key = dir_key(dir)) on_path.push_back(*key);
  return walk(base, dir, out, on_path);
}

Result<std::vector<DocItem>> list_files_for_index(AppState& state) {
  std::optional<fs::path> root;
  {
    std::lock_guard lock(state.library_path_mu);  // the walk runs without it
    root = state.library_path;
  }
  if (!root) return fail(kNoLibraryText);
  return walk_base(*root);
}

Result<std::vector<DocItem>> list_files_for_index_for_base(const std::string& base) {
  std::error_code ec;
  if (!fs::is_directory(base, ec)) return fail("路径不是目录");
  return walk_base(base);
}

Result<std::vector<std::string>> list_indexable_paths_for_base(const std::string& base) {
  KYV_TRY(auto items, list_files_for_index_for_base(base));
  std::vector<std::string> out;
  out.reserve(items.size());
  for (auto& item : items) out.push_back(std::move(item.path));
  return out;
}

Result<std::vector<DocItem>> vault_list_dir(const AppHandle& app, const std::optional<std::string>& dir) {
  KYV_TRY(auto root, system_vault::vault_root(app));
  return system_listing(root, "vault/", dir);
}

Result<std::vector<DocItem>> system_library_list_dir(const AppHandle& app, const std::optional<std::string>& dir) {
  KYV_TRY(auto root, system_vault::system_library_root(app));
  return system_listing(root, "system-library/", dir);
}

Result<std::string> vault_rel_path_from_abs(const AppHandle& app, const fs::path& abs) {
  KYV_TRY(auto root, system_vault::vault_root(app));
  if (!path_is_under(abs, root)) return fail("路径不在 vault 内");
  auto rel = slashes(lossy(abs.lexically_relative(root).native()));
  if (rel == ".") rel.clear();
  return "vault/" + rel;
}

}  // namespace kyv::doc_store
