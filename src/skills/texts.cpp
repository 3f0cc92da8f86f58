#include "skills/texts.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>

#include <system_error>

#include "core/os_error.h"
#include "core/utf8.h"
#include "skills/embedded_texts.h"
#include "skills/file_ops.h"

namespace kyv::skills {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotEditable = "该 skill 不可编辑";
constexpr std::string_view kEmptyContent = "内容不能为空";
constexpr std::string_view kTooLong = "内容超过长度上限";
constexpr std::string_view kBuiltinNoPublish = "内置技能不可编辑与发布，随应用版本自动更新";
constexpr std::string_view kNoDraft = "无草稿可发布";
constexpr std::string_view kBuiltinNoRollback = "内置技能不可回滚，随应用版本自动更新";
constexpr std::string_view kNoHistoryFile = "历史文件不存在";
constexpr std::string_view kNoContent = "正文缺失";

Result<SkillManifestEntry> entry_of(const AppHandle& app, std::string_view skill_id) {
  KYV_TRY(auto manifest, load_manifest(app));
  const SkillManifestEntry* e = find_entry(manifest, skill_id);
  if (!e) return fail(std::string(kUnknownSkillId));
  return *e;
}

uint64_t now_unix_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : static_cast<uint64_t>(secs.count());
}

std::string stem_of(const Path& file) {
  auto stem = file.stem().string();
  return stem.empty() || !utf8::is_valid(stem) ? std::string("v") : stem;
}
std::string extension_of(const Path& file) {
  auto ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return ext.empty() || !utf8::is_valid(ext) ? std::string("md") : ext;
}

// A path that stays inside the folder it is joined to: relative, plain
// names (or ".") only.
bool is_contained_relative(const Path& path) {
  if (path.empty() || path.has_root_name() || path.has_root_directory()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

uint64_t mtime_secs(const Path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtime < 0) return 0;
  return static_cast<uint64_t>(st.st_mtime);
}

Result<std::string> read_text(const Path& path) {
  KYV_TRY(std::string text, read_bytes(path));
  if (!utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Result<void> copy_file_over(const Path& from, const Path& to) {
  KYV_TRY(std::string bytes, read_bytes(from));
  return write_bytes(to, bytes);
}

}  // namespace

std::string history_relative_name(std::string_view file_path, uint64_t secs) {
  Path file{std::string(file_path)};
  std::string name = stem_of(file) + "_" + std::to_string(secs) + "." + extension_of(file);
  return (file.parent_path() / name).generic_string();
}

Result<void> save_skill_draft(const AppHandle& app, std::string_view skill_id, std::string_view content) {
  KYV_TRY(auto entry, entry_of(app, skill_id));
  if (!entry.editable) return fail(std::string(kNotEditable));
  if (utf8::trim(content).empty()) return fail(std::string(kEmptyContent));
  if (content.size() > kDraftMaxBytes) return fail(std::string(kTooLong));
  KYV_TRY(Path drafts, drafts_dir(app));
  return write_bytes(drafts / Path(entry.file_path), content);
}

Result<void> publish_skill(const AppHandle& app, std::string_view skill_id, std::optional<uint64_t> now_secs) {
  KYV_TRY(auto entry, entry_of(app, skill_id));
  if (entry.builtin) return fail(std::string(kBuiltinNoPublish));
  KYV_TRY(Path drafts, drafts_dir(app));
  KYV_TRY(Path published, published_dir(app));
  const Path draft = drafts / Path(entry.file_path);
  const Path target = published / Path(entry.file_path);
  std::error_code ec;
  if (!fs::exists(draft, ec)) return fail(std::string(kNoDraft));
  if (fs::exists(target, ec)) {
    KYV_TRY(Path history, history_dir(app));
    const auto name = history_relative_name(entry.file_path, now_secs.value_or(now_unix_secs()));
    KYV_TRY_VOID(copy_file_over(target, history / Path(name)));
  }
  return copy_file_over(draft, target);
}

Result<std::vector<SkillVersionEntry>> get_skill_versions(const AppHandle& app, std::string_view skill_id) {
  KYV_TRY(auto entry, entry_of(app, skill_id));
  KYV_TRY(Path history, history_dir(app));
  const Path file{entry.file_path};
  const Path dir = history / file.parent_path();
  std::error_code ec;
  if (!fs::exists(dir, ec)) return std::vector<SkillVersionEntry>{};
  const std::string prefix = stem_of(file);
  const std::string suffix = "." + extension_of(file);
  std::vector<SkillVersionEntry> versions;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return fail(os_error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_error_text(ec));
    if (it->is_directory(ec)) continue;
    const std::string name = utf8::from_lossy(it->path().filename().string());
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    versions.push_back({(file.parent_path() / name).generic_string(), mtime_secs(it->path())});
  }
  std::stable_sort(versions.begin(), versions.end(),
                   [](const auto& a, const auto& b) { return a.saved_at_secs > b.saved_at_secs; });
  return versions;
}

Result<void> rollback_skill_version(const AppHandle& app, std::string_view skill_id,
                                    std::string_view history_relative_path) {
  KYV_TRY(auto entry, entry_of(app, skill_id));
  if (entry.builtin) return fail(std::string(kBuiltinNoRollback));
  const Path relative{std::string(history_relative_path)};
  if (!is_contained_relative(relative)) return fail(std::string(kNoHistoryFile));
  KYV_TRY(Path history, history_dir(app));
  const Path source = history / relative;
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return fail(std::string(kNoHistoryFile));
  KYV_TRY(Path published, published_dir(app));
  return copy_file_over(source, published / Path(entry.file_path));
}

Result<std::string> get_skill_content(const AppHandle& app, std::string_view skill_id, bool prefer_draft) {
  KYV_TRY(auto entry, entry_of(app, skill_id));
  KYV_TRY(Path drafts, drafts_dir(app));
  KYV_TRY(Path published, published_dir(app));
  const Path draft = drafts / Path(entry.file_path);
  const Path target = published / Path(entry.file_path);
  std::error_code ec;
  if (prefer_draft && fs::exists(draft, ec)) return read_text(draft);
  if (fs::exists(target, ec)) return read_text(target);
  if (fs::exists(draft, ec)) return read_text(draft);
  return fail(std::string(kNoContent));
}

std::optional<std::string> get_published_skill_text(const AppHandle& app, std::string_view skill_id) {
  auto entry = entry_of(app, skill_id);
  if (!entry) return std::nullopt;
  auto published = published_dir(app);
  if (!published) return std::nullopt;
  auto text = read_text(*published / Path(entry->file_path));
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string_view> builtin_fallback_text(std::string_view skill_id) {
  return detail::embedded_text(detail::kFallbackTexts, skill_id);
}

std::optional<std::string> get_skill_text(const AppHandle& app, std::string_view skill_id) {
  if (auto text = get_published_skill_text(app, skill_id); text && !utf8::trim(*text).empty()) return text;
  if (auto fallback = builtin_fallback_text(skill_id)) return std::string(*fallback);
  return std::nullopt;
}

}  // namespace kyv::skills
