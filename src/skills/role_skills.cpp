#include "skills/role_skills.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/os_error.h"
#include "shell_os/capability_paths.h"
#include "skills/file_ops.h"

namespace kyv::skills {

namespace fs = std::filesystem;

namespace {

// Relative, plain names only, first component "custom".
bool is_plain_custom_path(const Path& path) {
  if (path.empty() || path.has_root_name() || path.has_root_directory()) return false;
  for (const auto& part : path) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return *path.begin() == "custom" && std::distance(path.begin(), path.end()) > 1;
}

std::string strip_md_suffixes(std::string name) {
  while (name.ends_with(".md")) name.resize(name.size() - 3);
  return name;
}

// Depth-first with a stack of folders; every regular file whose extension is
// exactly "md". Links are not entered or taken.
Result<std::vector<Path>> collect_markdown_files(const Path& start) {
  std::vector<Path> stack{start};
  std::vector<Path> found;
  while (!stack.empty()) {
    Path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return fail(os_error_text(ec));
    for (; it != end; it.increment(ec)) {
      if (ec) return fail(os_error_text(ec));
      auto status = it->symlink_status(ec);
      if (ec) return fail(os_error_text(ec));
      if (fs::is_directory(status)) {
        stack.push_back(it->path());
      } else if (fs::is_regular_file(status) && it->path().extension() == ".md") {
        found.push_back(it->path());
      }
    }
    if (ec) return fail(os_error_text(ec));
  }
  return found;
}

}  // namespace

Result<std::string> create_skill_for_role(const AppHandle& app, std::string_view role_id, std::string_view title) {
  const std::string skill_id = fmt::format("custom/{}", role_id);
  const std::string file_path = fmt::format("custom/{}.md", role_id);
  auto lock = manifest_lock();
  KYV_TRY_VOID(ensure_skills_dirs(app));
  KYV_TRY(auto entries, load_manifest(app));
  if (find_entry(entries, skill_id)) return fail(std::string(kRoleSkillExists));
  entries.push_back(SkillManifestEntry{skill_id, file_path, std::string(title), false, true, std::nullopt});
  KYV_TRY(Path published, published_dir(app));
  KYV_TRY_VOID(write_bytes(published / Path(file_path),
                           fmt::format("# {}\n\n（自定义角色 skill，可在此编辑说明与行为规范。）", title)));
  KYV_TRY_VOID(save_manifest(app, entries));
  return skill_id;
}

Result<bool> remove_custom_skill_for_role(const AppHandle& app, std::string_view role_id) {
  const std::string skill_id = fmt::format("custom/{}", role_id);
  auto lock = manifest_lock();
  KYV_TRY_VOID(ensure_skills_dirs(app));
  KYV_TRY(auto entries, load_manifest(app));
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const auto& e) { return e.skill_id == skill_id && !e.builtin; });
  if (it == entries.end()) return false;
  const Path file_path{it->file_path};
  std::erase_if(entries, [&](const auto& e) { return e.skill_id == skill_id; });
  KYV_TRY_VOID(save_manifest(app, entries));
  if (is_plain_custom_path(file_path)) {
    KYV_TRY(Path published, published_dir(app));
    KYV_TRY(Path drafts, drafts_dir(app));
    KYV_TRY_VOID(remove_file_if_exists(published / file_path));
    KYV_TRY_VOID(remove_file_if_exists(drafts / file_path));
  }
  return true;
}

Result<void> ingest_plugin_skills_dir(const AppHandle& app, std::string_view plugin_id, const Path& source) {
  auto lock = manifest_lock();
  KYV_TRY_VOID(ensure_skills_dirs(app));
  const std::string sanitized = capabilities::paths::plugin_dir_name(plugin_id);
  KYV_TRY(Path published, published_dir(app));
  const Path target = published / "plugins" / sanitized;
  KYV_TRY_VOID(create_dirs(target));
  KYV_TRY_VOID(copy_dir_recursive(source, target));
  KYV_TRY(auto entries, load_manifest(app));
  KYV_TRY(auto files, collect_markdown_files(target));
  for (const Path& file : files) {
    std::string relative = file.lexically_relative(published).generic_string();
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string name = strip_md_suffixes(relative);
    std::string skill_id = fmt::format("plugin/{}/{}", sanitized, name);
    if (find_entry(entries, skill_id)) continue;
    entries.push_back(SkillManifestEntry{std::move(skill_id), relative, fmt::format("plugin:{}/{}", sanitized, name),
                                         false, true, fmt::format("from plugin zip ({})", plugin_id)});
  }
  return save_manifest(app, entries);
}

Result<void> remove_plugin_skills(const AppHandle& app, std::string_view plugin_id) {
  auto lock = manifest_lock();
  KYV_TRY_VOID(ensure_skills_dirs(app));
  const std::string sanitized = capabilities::paths::plugin_dir_name(plugin_id);
  KYV_TRY(Path published, published_dir(app));
  const Path target = published / "plugins" / sanitized;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::remove_all(target, ec);
    if (ec) return fail(os_error_text(ec));
  }
  KYV_TRY(auto entries, load_manifest(app));
  const std::string prefix = fmt::format("plugin/{}/", sanitized);
  std::erase_if(entries, [&](const auto& e) { return e.skill_id.starts_with(prefix); });
  return save_manifest(app, entries);
}

}  // namespace kyv::skills
