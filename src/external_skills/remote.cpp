#include "external_skills/remote.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "core/http.h"
#include "core/json_parse.h"
#include "core/os_error.h"
#include "doc_store/settings.h"
#include "external_skills/install.h"
#include "external_skills/packages.h"
#include "shell_os/capability_paths.h"

namespace kyv::external_skills {

namespace fs = std::filesystem;

namespace {

struct RegistrySearchResponse {
  std::vector<RegistrySkill> skills;
};
KYV_RECORD(RegistrySearchResponse, KYV_FIELD(skills, "skills"));

std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}
RemoteLimits& limits_slot() {
  static RemoteLimits limits;
  return limits;
}
RemoteLimits limits() {
  std::lock_guard lock(limits_mutex());
  return limits_slot();
}

int64_t clock_now(const RemoteLimits& l) { return l.clock ? l.clock() : now_ts(); }

// One call at a time per temporary folder name.
std::unique_lock<std::mutex> folder_lock(const std::string& name) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::mutex* m = nullptr;
  {
    std::lock_guard g(guard);
    auto& slot = locks[name];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock(*m);
}

std::string base_of(const AppHandle& app, const char* key, std::string_view fallback) {
  std::string value;
  if (auto stored = doc_store::get_ai_config(app, key); stored && *stored) value = **stored;
  const auto blank = value.find_first_not_of(" \t\r\n") == std::string::npos;
  if (blank) value = std::string(fallback);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

bool has_separator(std::string_view s) { return s.find_first_of("/\\") != std::string_view::npos; }

// One segment of a repository or registry id: it goes into a download
// address and a folder name, so it may not be blank, "." or "..", nor hold a
// separator or NUL.
bool bad_segment(std::string_view s) {
  return s.empty() || s == "." || s == ".." || has_separator(s) || s.find('\0') != std::string_view::npos;
}

// Removes a temporary folder however the call that made it ends.
struct RemoveWhenDone {
  Path dir;
  ~RemoveWhenDone() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Result<void> check_names(std::string_view owner, std::string_view repo) {
  if (bad_segment(owner) || bad_segment(repo))
    return fail(fmt::format("owner 与 repo 不能包含路径分隔符: {}/{}", owner, repo));
  return {};
}

Result<Path> tmp_root(const AppHandle& app) {
  KYV_TRY(Path data, capabilities::paths::app_data(*app.shell));
  return data / "external_skills_tmp";
}

void remove_quietly(const Path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Streams the branch archive into `file`, bounded in bytes and time.
Result<void> fetch_archive(const AppHandle& app, std::string_view owner, std::string_view repo,
                           std::string_view branch, const Path& file) {
  const RemoteLimits l = limits();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(os_error_text(ec));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return fail(fmt::format("cannot write {}", file.string()));
  http::Request request;
  request.url = fmt::format("{}/{}/{}/archive/refs/heads/{}.zip",
                            base_of(app, kArchiveBaseKey, "https://github.com"), owner, repo, branch);
  request.overall_timeout = l.archive_timeout;
  request.max_response_size = l.max_archive_bytes;
  uint64_t received = 0;
  bool too_large = false;
  bool write_failed = false;
  auto response = http::send_streaming(
      request, nullptr, [&](std::string_view bytes) {
        received += bytes.size();
        if (received > l.max_archive_bytes) {
          too_large = true;
          return false;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) write_failed = true;
        return !write_failed;
      });
  out.close();
  if (!response) {
    // A body cut short or over the cap keeps the transfer's text; a failure
    // before any archive byte (a refused redirect, say) is a failed download.
    const bool over_cap = response.error().starts_with("error reading response body: response larger than");
    if (over_cap || (received > 0 && response.error().starts_with("error reading response body: ")))
      return fail(response.error());
    return fail(fmt::format("下载失败: {}", response.error()));
  }
  if (!response->success()) return fail(fmt::format("下载失败 HTTP {} {}", response->status, response->reason));
  if (too_large)
    return fail(fmt::format("error reading response body: response larger than {} bytes", l.max_archive_bytes));
  if (write_failed) return fail(fmt::format("cannot write {}", file.string()));
  return {};
}

// Fetches and extracts into `tmp/<name>` (emptied first); the archive file
// is removed either way.
Result<Path> fetch_and_extract(const AppHandle& app, std::string_view owner, std::string_view repo,
                               std::string_view branch, const std::string& name) {
  KYV_TRY(Path tmp, tmp_root(app));
  const Path dir = tmp / name;
  const Path file = tmp / (name + ".zip");
  auto fetched = fetch_archive(app, owner, repo, branch, file);
  if (!fetched) {
    remove_quietly(file);
    return fail(fetched.error());
  }
  remove_quietly(dir);
  auto extracted = extract_zip_file_to_dir(file, dir);
  remove_quietly(file);
  if (!extracted) {
    remove_quietly(dir);
    return fail(extracted.error());
  }
  return dir;
}

// The folder named `directory`, or else the first one within depth 6 whose
// cleaned name equals it (a skill installed from 'web search' is stored as
// 'web-search').
std::optional<Path> find_for_entry(const Path& root, const std::string& directory) {
  if (auto found = find_skill_dir_in_extracted(root, directory)) return found;
  for (const auto& [dir, name] : scan_skill_dirs(root)) {
    const Path rel = dir.lexically_relative(root);
    const auto depth = std::distance(rel.begin(), rel.end());
    if (depth <= 6 && sanitize_directory_name(name) == directory) return dir;
  }
  return std::nullopt;
}

struct Staged {
  Path dir;
  std::optional<std::string> hash;
  SkillManifest manifest;
};

// Copies `found` beside the installed folders, out of their way.
Result<Staged> stage_copy(const AppHandle& app, const Path& found, const std::string& folder,
                          const std::string& stage_name) {
  KYV_TRY(Path tmp, tmp_root(app));
  Staged staged;
  staged.dir = tmp / stage_name;
  remove_quietly(staged.dir);
  auto copied = copy_dir_recursive(found, staged.dir);
  if (!copied) {
    remove_quietly(staged.dir);
    return fail(copied.error());
  }
  if (auto hash = compute_content_hash(staged.dir)) staged.hash = *hash;
  // The copy sits under a staging name; the skill is named after the folder it is installed as.
  auto manifest = parse_skill_manifest(staged.dir, folder);
  staged.manifest = manifest ? *manifest : SkillManifest{folder, ""};
  const RemoteLimits l = limits();
  if (l.before_swap) {
    auto ok = l.before_swap(staged.dir);
    if (!ok) {
      remove_quietly(staged.dir);
      return fail(ok.error());
    }
  }
  return staged;
}

// Puts the staged folder in place of `target` by renames; the old folder is
// kept aside until `commit` or restored by `rollback`. Caller holds the
// registry lock.
class Swap {
 public:
  Result<void> run(const Path& staged, const Path& target) {
    target_ = target;
    backup_ = target.parent_path().parent_path() / "external_skills_tmp" /
              fmt::format("old_{}", target.filename().string());
    remove_quietly(backup_);
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
      fs::rename(target, backup_, ec);
      if (ec) return fail(os_error_text(ec));
      has_backup_ = true;
    }
    fs::rename(staged, target, ec);
    if (ec) {
      rollback();
      return fail(os_error_text(ec));
    }
    return {};
  }
  void commit() {
    if (has_backup_) remove_quietly(backup_);
  }
  void rollback() {
    if (!has_backup_) return;
    remove_quietly(target_);
    std::error_code ec;
    fs::rename(backup_, target_, ec);
  }

 private:
  Path target_, backup_;
  bool has_backup_ = false;
};

bool folder_taken(const ExternalSkillsFile& file, const std::string& folder, std::string_view except_id) {
  return std::any_of(file.skills.begin(), file.skills.end(),
                     [&](const auto& e) { return e.directory == folder && e.id != except_id; });
}

ExternalSkillEntry github_entry(std::string id, const std::string& folder, const Staged& staged,
                                GithubSource source, int64_t now) {
  ExternalSkillEntry entry;
  entry.id = std::move(id);
  entry.name = staged.manifest.name;
  entry.description = staged.manifest.description;
  entry.directory = folder;
  entry.source.kind = SourceKind::Github;
  entry.source.github = std::move(source);
  entry.enabled = true;
  entry.installed_at = entry.updated_at = now;
  entry.content_hash = staged.hash;
  return entry;
}

// Swaps the staged copy in and saves the file built by `change`, all under
// the registry lock; a refusal or failed save leaves folder and entry as
// they were.
Result<void> commit_install(const AppHandle& app, const Staged& staged, const std::string& folder,
                            const std::function<Result<void>(ExternalSkillsFile&)>& change) {
  KYV_TRY(Path root, ensure_skills_dir(app));
  auto lock = registry_lock();
  auto file = load_config(app);
  if (!file) {
    remove_quietly(staged.dir);
    return fail(file.error());
  }
  if (auto changed = change(*file); !changed) {
    remove_quietly(staged.dir);
    return changed;
  }
  Swap swap;
  if (auto swapped = swap.run(staged.dir, root / folder); !swapped) {
    remove_quietly(staged.dir);
    return swapped;
  }
  if (auto saved = save_config(app, *file); !saved) {
    swap.rollback();
    return saved;
  }
  swap.commit();
  return {};
}

}  // namespace

void set_remote_limits(RemoteLimits l) {
  std::lock_guard lock(limits_mutex());
  limits_slot() = std::move(l);
}

std::string encode_query(std::string_view query) {
  std::string out;
  for (unsigned char c : query) {
    if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
    else if (c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<std::vector<DiscoverableSkill>> discover_skills_from_repo(const AppHandle& app, std::string_view owner,
                                                                 std::string_view repo, std::string_view branch) {
  KYV_TRY_VOID(check_names(owner, repo));
  const std::string name = fmt::format("discover_{}_{}", owner, repo);
  auto lock = folder_lock(name);
  KYV_TRY(Path dir, fetch_and_extract(app, owner, repo, branch, name));
  RemoveWhenDone remove_dir{dir};
  const std::string source = fmt::format("{}/{}", owner, repo);
  std::vector<DiscoverableSkill> out;
  for (const auto& [found, folder] : scan_skill_dirs(dir)) {
    auto manifest = parse_skill_manifest(found);
    out.push_back({fmt::format("{}:{}", source, folder), manifest ? manifest->name : folder,
                   manifest ? manifest->description : std::string(), folder, source});
  }
  remove_quietly(dir);
  return out;
}

Result<ExternalSkillEntry> install_skill_from_repo(const AppHandle& app, std::string_view owner,
                                                   std::string_view repo, std::string_view branch,
                                                   std::string_view directory) {
  const std::string folder = sanitize_directory_name(directory);
  if (folder.empty()) return fail("无效的目录名");
  KYV_TRY_VOID(check_names(owner, repo));
  KYV_TRY_VOID(ensure_skills_dir(app));
  const auto installed = [&] { return fail(fmt::format("Skill '{}' 已安装", folder)); };
  {
    KYV_TRY(ExternalSkillsFile file, load_config(app));
    if (folder_taken(file, folder, {})) return installed();
  }
  const std::string name = fmt::format("install_{}_{}", owner, repo);
  auto lock = folder_lock(name);
  KYV_TRY(Path dir, fetch_and_extract(app, owner, repo, branch, name));
  RemoveWhenDone remove_dir{dir};
  auto found = find_skill_dir_in_extracted(dir, directory);
  if (!found) return fail(fmt::format("在仓库中未找到 Skill 目录 '{}'", directory));
  KYV_TRY(Staged staged, stage_copy(app, *found, folder, "stage_" + name));
  const auto entry = github_entry(fmt::format("{}/{}:{}", owner, repo, folder), folder, staged,
                                  {std::string(owner), std::string(repo), std::string(branch)},
                                  clock_now(limits()));
  KYV_TRY_VOID(commit_install(app, staged, folder, [&](ExternalSkillsFile& file) -> Result<void> {
    if (folder_taken(file, folder, {})) return installed();
    file.skills.push_back(entry);
    return {};
  }));
  remove_quietly(dir);
  return entry;
}

Result<std::vector<RegistrySkill>> search_skills_registry(const AppHandle& app, std::string_view query) {
  const std::string base = base_of(app, kRegistryBaseKey, "");
  if (base.empty()) return fail("搜索请求失败: skills registry base is not configured");
  http::Request request;
  request.url = fmt::format("{}/api/search?q={}", base, encode_query(query));
  request.overall_timeout = limits().search_timeout;
  request.max_response_size = 16u << 20;
  auto response = http::send(request);
  if (!response) return fail(fmt::format("搜索请求失败: {}", response.error()));
  if (!response->success())
    return fail(fmt::format("搜索请求失败 HTTP {} {}", response->status, response->reason));
  auto decoded = decode::decode_text<RegistrySearchResponse>(response->body);
  if (!decoded) return fail(fmt::format("解析搜索结果失败: {}", decoded.error()));
  return std::move(decoded->skills);
}

Result<ExternalSkillEntry> install_skill_from_registry(const AppHandle& app, std::string_view registry_id) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t slash = registry_id.find('/', start);
    parts.emplace_back(registry_id.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 3 || std::any_of(parts.begin(), parts.end(), [](const auto& p) { return bad_segment(p); }))
    return fail(fmt::format("无效的 registry ID '{}'，格式应为 owner/repo/skillId", registry_id));
  const std::string &owner = parts[0], &repo = parts[1], &skill_id = parts[2];
  const std::string folder = sanitize_directory_name(skill_id);
  // Refused before anything is fetched.
  if (folder.empty()) return fail("无效的 skill ID");
  const std::string id(registry_id);
  const auto taken = [&] { return fail(fmt::format("Skill '{}' 已安装", folder)); };
  {
    KYV_TRY(ExternalSkillsFile file, load_config(app));
    if (folder_taken(file, folder, id)) return taken();
  }

  std::string branch = "main";
  {
    http::Request request;
    request.url = fmt::format("{}/repos/{}/{}", base_of(app, kApiBaseKey, "https://api.github.com"), owner, repo);
    request.headers = {{"User-Agent", "KYV"}};
    request.overall_timeout = limits().record_timeout;
    request.max_response_size = 1u << 20;
    if (auto response = http::send(request)) {
      if (auto json = parse_json(response->body); json && json->is_object()) {
        auto it = json->find("default_branch");
        if (it != json->end() && it->is_string()) branch = it->get<std::string>();
      }
    }
  }

  const std::string name = "registry_" + folder;
  auto lock = folder_lock(name);
  KYV_TRY(Path dir, fetch_and_extract(app, owner, repo, branch, name));
  RemoveWhenDone remove_dir{dir};
  auto found = find_skill_dir_in_extracted(dir, skill_id);
  if (!found) return fail(fmt::format("在仓库中未找到 Skill 目录 '{}'", skill_id));
  KYV_TRY(Staged staged, stage_copy(app, *found, folder, "stage_" + name));
  const auto entry = github_entry(id, folder, staged, {owner, repo, branch}, clock_now(limits()));
  KYV_TRY_VOID(commit_install(app, staged, folder, [&](ExternalSkillsFile& file) -> Result<void> {
    if (folder_taken(file, folder, id)) return taken();
    std::erase_if(file.skills, [&](const auto& e) { return e.id == id; });
    file.skills.push_back(entry);
    return {};
  }));
  remove_quietly(dir);
  return entry;
}

Result<std::vector<SkillUpdateInfo>> check_external_skill_updates(const AppHandle& app) {
  KYV_TRY(ExternalSkillsFile file, load_config(app));
  std::vector<ExternalSkillEntry> github;
  for (const auto& e : file.skills)
    if (e.source.kind == SourceKind::Github) github.push_back(e);
  std::vector<SkillUpdateInfo> out;
  if (github.empty()) return out;

  auto check_lock = folder_lock("update_check");
  KYV_TRY(Path tmp, tmp_root(app));
  using Triple = std::tuple<std::string, std::string, std::string>;
  std::map<Triple, Path> archives;
  std::vector<Path> kept;
  struct RemoveAfter {
    std::vector<Path>& files;
    ~RemoveAfter() {
      for (const auto& f : files) remove_quietly(f);
    }
  } remove_after{kept};
  std::optional<std::string> first_error;
  for (const auto& e : github) {
    const auto& g = e.source.github;
    if (bad_segment(g.owner) || bad_segment(g.repo)) continue;
    const Triple key{g.owner, g.repo, g.branch};
    auto at = archives.find(key);
    if (at == archives.end()) {
      const Path file = tmp / fmt::format("update_check_archive_{}.zip", kept.size());
      kept.push_back(file);
      if (auto fetched = fetch_archive(app, g.owner, g.repo, g.branch, file); !fetched) {
        if (!first_error) first_error = fetched.error();
        continue;
      }
      at = archives.emplace(key, file).first;
    }
    const Path dir = tmp / fmt::format("update_check_{}_{}", g.owner, g.repo);
    remove_quietly(dir);
    if (!extract_zip_file_to_dir(at->second, dir)) continue;
    std::optional<std::string> remote;
    if (auto found = find_for_entry(dir, e.directory))
      if (auto hash = compute_content_hash(*found)) remote = *hash;
    remove_quietly(dir);
    if (remote && *remote != e.content_hash.value_or(""))
      out.push_back({e.id, e.name, e.content_hash, *remote});
  }
  if (archives.empty() && first_error) return fail(*first_error);
  return out;
}

Result<ExternalSkillEntry> update_external_skill(const AppHandle& app, std::string_view id) {
  ExternalSkillEntry entry;
  {
    KYV_TRY(ExternalSkillsFile file, load_config(app));
    auto it = std::find_if(file.skills.begin(), file.skills.end(), [&](const auto& e) { return e.id == id; });
    if (it == file.skills.end()) return fail(fmt::format("未找到 Skill '{}'", id));
    entry = *it;
  }
  if (entry.source.kind != SourceKind::Github) return fail("仅支持从 GitHub 安装的 Skill 更新");
  if (!is_valid_directory_name(entry.directory)) return fail("无效的目录名");
  const auto& g = entry.source.github;
  KYV_TRY_VOID(check_names(g.owner, g.repo));
  const std::string name = fmt::format("update_{}_{}", g.owner, g.repo);
  auto lock = folder_lock(name);
  KYV_TRY(Path dir, fetch_and_extract(app, g.owner, g.repo, g.branch, name));
  RemoveWhenDone remove_dir{dir};
  auto found = find_for_entry(dir, entry.directory);
  if (!found) return fail(fmt::format("在仓库中未找到 Skill 目录 '{}'", entry.directory));
  KYV_TRY_VOID(skills_root(app));
  KYV_TRY(Staged staged, stage_copy(app, *found, entry.directory, "stage_" + name));
  const int64_t now = clock_now(limits());
  ExternalSkillEntry updated;
  KYV_TRY_VOID(commit_install(app, staged, entry.directory, [&](ExternalSkillsFile& file) -> Result<void> {
    auto it = std::find_if(file.skills.begin(), file.skills.end(), [&](const auto& e) { return e.id == id; });
    if (it == file.skills.end()) return fail(fmt::format("未找到 Skill '{}'", id));
    it->name = staged.manifest.name;
    it->description = staged.manifest.description;
    it->content_hash = staged.hash;
    it->updated_at = now;
    updated = *it;
    return {};
  }));
  remove_quietly(dir);
  return updated;
}

}  // namespace kyv::external_skills
