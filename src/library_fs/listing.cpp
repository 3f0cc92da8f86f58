#include "library_fs/listing.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/os_error.h"
#include "core/utf8.h"
#include "doc_store/library_sources.h"
#include "doc_store/system_vault.h"
#include "library_fs/detail.h"
#include "library_fs/paths.h"

namespace kyv::agent::library_fs {

namespace {

using namespace detail;

constexpr std::string_view kNoSuchFolder = "目录不存在:";
constexpr std::string_view kNotAFolder = "不是目录:";

Result<std::string> listing_of(const fs::path& folder, std::string_view label) {
  KYV_TRY(auto names, list_dir_entries_names(folder));
  return format_listing(label, std::move(names));
}

std::optional<HostCatalogHit> host_catalog_hit(const doc_store::AppHandle& app, std::string_view path) {
  auto sys = system_vault::system_library_root(app);
  if (!sys) return std::nullopt;
  auto sources = library_sources::list_local_library_bases_for_search(app);
  const std::vector<std::pair<std::string, std::string>> none;
  return resolve_host_catalog_dir_for_tool(path, *sys, sources ? *sources : none);
}

// "vault" or "vault/…", byte for byte: the rest, trimmed, without leading "/".
std::optional<std::string> vault_rest(std::string_view normalized) {
  if (normalized == "vault") return std::string();
  if (!normalized.starts_with("vault/")) return std::nullopt;
  return std::string(strip_leading_slashes(utf8::trim(normalized.substr(6))));
}

Result<std::string> list_system_library(const doc_store::AppHandle& app, std::string_view normalized) {
  KYV_TRY(fs::path folder, system_vault::resolve_system_library_dir_path(app, normalized));
  KYV_TRY(fs::path root, system_vault::system_library_root(app));
  KYV_TRY_VOID(confine(root, folder));
  KYV_TRY(auto names, system_vault::list_dir_entry_names(folder));
  return format_listing("system-library", std::move(names));
}

Result<std::string> list_vault(const doc_store::AppHandle& app, std::string_view normalized, const std::string& rest) {
  KYV_TRY(fs::path root, system_vault::vault_root(app));
  // The system space's own listing resolves text only; the folder it names
  // must not lead outside the space through a link.
  if (auto folder = system_vault::normalize_under_root(root, rest)) KYV_TRY_VOID(confine(root, *folder));
  KYV_TRY(auto names, system_vault::list_vault_dir_entries(app, rest));
  return format_listing(rest.empty() ? std::string_view("vault") : normalized, std::move(names));
}

Result<std::string> list_user_library(const doc_store::AppHandle& app, const std::string& normalized) {
  KYV_TRY(std::string base, agent_library_base(app));
  KYV_TRY(fs::path folder, agent_resolve_path_with_space_fallback(base, normalized));
  auto names = list_dir_entries_names(folder);
  if (!names) {
    if (names.error().starts_with(kNoSuchFolder)) return fail(fmt::format("{} {}", kNoSuchFolder, normalized));
    if (names.error().starts_with(kNotAFolder)) return fail(fmt::format("{} {}", kNotAFolder, normalized));
    return fail(names.error());
  }
  return format_listing(normalized.empty() ? kUserLibraryRootLabel : std::string_view(normalized), std::move(*names));
}

// The roots of every place a tool path reaches.
std::vector<fs::path> place_roots(const doc_store::AppHandle& app) {
  std::vector<fs::path> roots;
  if (auto base = agent_library_base(app)) roots.emplace_back(*base);
  if (auto sys = system_vault::system_library_root(app)) roots.push_back(*sys);
  if (auto aigc = system_vault::system_library_aigc_writes_dir(app)) roots.push_back(*aigc);
  if (auto vault = system_vault::vault_root(app)) roots.push_back(*vault);
  if (auto sources = library_sources::list_local_library_bases_for_search(app))
    for (const auto& [name, root] : *sources) roots.emplace_back(root);
  return roots;
}

bool is_place_root(const doc_store::AppHandle& app, const fs::path& p) {
  const auto target = components(p);
  for (const auto& root : place_roots(app)) {
    if (components(root) == target) return true;
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    if (!ec && components(canonical) == target) return true;
  }
  return false;
}

// The read resolution's failures that only say the path names nothing yet.
bool names_nothing(std::string_view error) {
  return error.starts_with("路径不存在: ") || error == "AppState 未初始化" ||
         error == "未设置知识库路径，请先在设置中选择知识库文件夹";
}

bool ends_like_document(std::string_view last_part) {
  const std::string lower = utf8::to_lower(last_part);
  for (std::string_view ext : {".md", ".markdown", ".txt", ".text"})
    if (std::string_view(lower).ends_with(ext)) return true;
  return false;
}

// One rename that never replaces what is at the target.
Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ok();
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // Some file systems cannot promise it; the target was checked just before.
    if (::rename(from.c_str(), to.c_str()) == 0) return ok();
    err = errno;
  }
  return fail(os_error_text(err));
}

}  // namespace

Result<std::vector<std::string>> list_dir_entries_names(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (ec || !fs::exists(status)) return fail(fmt::format("{} {}", kNoSuchFolder, utf8::from_lossy(folder.native())));
  if (!fs::is_directory(status)) return fail(fmt::format("{} {}", kNotAFolder, utf8::from_lossy(folder.native())));
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(fmt::format("读取目录失败: {}", os_error_text(ec)));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = utf8::from_lossy(it->path().filename().native());
    if (name.starts_with(".")) continue;
    if (is_dir(it->path())) name += '/';
    names.push_back(std::move(name));
  }
  return names;
}

std::string format_listing(std::string_view label, std::vector<std::string> names) {
  if (names.empty()) return fmt::format("目录 {} （空目录）", label);
  std::stable_sort(names.begin(), names.end());
  std::string out = fmt::format("目录 {} 共 {} 项：", label, names.size());
  for (const auto& name : names) {
    out += '\n';
    out += name;
  }
  return out;
}

Result<std::string> agent_fs_list(const doc_store::AppHandle& app, std::string_view path) {
  const std::string normalized = normalize_tool_rel_path(path);
  if (system_vault::strip_system_library_prefix(normalized)) return list_system_library(app, normalized);
  if (auto folder = system_vault::resolve_aigc_writes_dir_path(app, normalized)) {
    KYV_TRY(fs::path aigc, system_vault::system_library_aigc_writes_dir(app));
    KYV_TRY_VOID(confine(aigc, *folder));
    auto names = list_dir_entries_names(*folder);
    const bool blank = utf8::trim(normalized).empty();
    return format_listing(blank ? std::string_view("AIGC/writes") : std::string_view(normalized),
                          names ? std::move(*names) : std::vector<std::string>());
  }
  if (auto rest = vault_rest(normalized)) return list_vault(app, normalized, *rest);
  if (!normalized.empty())
    if (auto hit = host_catalog_hit(app, normalized)) {
      KYV_TRY(fs::path folder, agent_resolve_path_with_space_fallback(hit->root, hit->rel));
      return listing_of(folder, hit->label);
    }
  return list_user_library(app, normalized);
}

Result<fs::path> agent_fs_place_new_path(const doc_store::AppHandle& app, std::string_view path,
                                         const std::optional<std::string>& session_id) {
  auto existing = agent_fs_resolve_read_path(app, path, session_id);
  if (existing || !names_nothing(existing.error())) return existing;
  const std::string normalized = normalize_tool_rel_path(path);
  if (auto rest = system_vault::strip_system_library_prefix(normalized)) {
    KYV_TRY_VOID(system_vault::resolve_system_library_dir_path(app, normalized));
    KYV_TRY(fs::path root, system_vault::system_library_root(app));
    return agent_resolve_path(root, *rest);
  }
  if (utf8::to_ascii_lower(normalized).starts_with("aigc/writes/")) {
    KYV_TRY(fs::path aigc, system_vault::system_library_aigc_writes_dir(app));
    return agent_resolve_path(aigc, system_vault::normalize_fw_rel_under_aigc_writes(normalized));
  }
  if (auto rest = vault_rest(normalized)) {
    KYV_TRY(fs::path root, system_vault::vault_root(app));
    return agent_resolve_path(root, *rest);
  }
  if (auto hit = host_catalog_hit(app, normalized)) return agent_resolve_path(hit->root, hit->rel);
  KYV_TRY(std::string base, agent_library_base(app));
  return agent_resolve_path(base, normalized);
}

Result<std::string> agent_fs_move(const doc_store::AppHandle& app, std::string_view source, std::string_view target,
                                  const std::optional<std::string>& session_id) {
  KYV_TRY(fs::path from, agent_fs_resolve_read_path(app, source, session_id));
  if (is_place_root(app, from)) return fail(fmt::format("不能移动根目录: {}", source));
  KYV_TRY(fs::path to, agent_fs_place_new_path(app, target, session_id));
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(from, ec))) return fail(fmt::format("源路径不存在: {}", source));
  if (fs::exists(fs::symlink_status(to, ec)))
    return fail(fmt::format("目标路径已存在: {}。若要替换，请先确认后使用不同名称，或先删除目标。", target));
  if (to.has_parent_path()) {
    fs::create_directories(to.parent_path(), ec);
    if (ec && !is_dir(to.parent_path())) return fail(fmt::format("创建目标父目录失败: {}", os_error_text(ec)));
  }
  if (auto moved = rename_no_replace(from, to); !moved) return fail(fmt::format("移动失败: {}", moved.error()));
  return fmt::format("已移动: {} → {}", agent_fs_open_query_for_path(app, from), agent_fs_open_query_for_path(app, to));
}

Result<std::string> agent_fs_create_dir(const doc_store::AppHandle& app, std::string_view path,
                                        const std::optional<std::string>& session_id) {
  std::string_view trimmed = utf8::trim(path);
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
  if (trimmed.empty())
    return fail(
        "Fk 路径不能为空；请传入相对知识库的子目录路径（例如 计划与探索产出）。提示：Fw 写入文件时会自动创建父目录，"
        "多数场景无需单独调用 Fk。");
  const size_t slash = trimmed.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (ends_like_document(last.empty() ? trimmed : last))
    return fail(
        "Fk 只能创建文件夹；路径最后一段不得以 .md/.markdown/.txt/.text 结尾（否则会生成名为「xxx.md」的目录，且阻塞同路径的 "
        "Fw）。请仅对父级目录调用 Fk，或省略 Fk 直接用 Fw（Fw 会自动创建父目录）。");
  KYV_TRY(fs::path folder, agent_fs_place_new_path(app, path, session_id));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !is_dir(folder))
    return fail(fmt::format("创建目录失败: {}", os_error_text(ec ? ec : std::make_error_code(std::errc::file_exists))));
  return fmt::format("已创建目录: {}", agent_fs_open_query_for_path(app, folder));
}

}  // namespace kyv::agent::library_fs
