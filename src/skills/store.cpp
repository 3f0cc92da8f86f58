#include "skills/store.h"

#include <algorithm>
#include <system_error>

#include "core/files.h"
#include "core/os_error.h"
#include "doc_store/settings.h"
#include "shell_os/bundled_resources.h"
#include "shell_os/capability_paths.h"
#include "skills/file_ops.h"

namespace kyv::skills {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestFile = "skill_manifest.json";
constexpr const char* kOrderKey = "skills.order";
constexpr const char* kEnabledKey = "skills.enabled";

std::mutex& seed_dir_mutex() {
  static std::mutex mu;
  return mu;
}
std::optional<Path>& seed_dir_override() {
  static std::optional<Path> dir;  // guarded by seed_dir_mutex()
  return dir;
}

SkillManifestEntry builtin_entry(std::string id, std::string file, std::string title,
                                 std::optional<std::string> description, bool editable) {
  return SkillManifestEntry{std::move(id), std::move(file), std::move(title), true, editable, std::move(description)};
}

Result<Path> manifest_path(const AppHandle& app) {
  KYV_TRY(Path root, skills_root(app));
  return root / std::string(kManifestFile);
}

// The settings value as a list of ids; unset, unreadable or not an array of
// strings: none.
std::optional<std::vector<std::string>> read_id_list(const AppHandle& app, const char* key) {
  auto value = doc_store::get_ai_config(app, key);
  if (!value || !*value) return std::nullopt;
  auto ids = decode::decode_text<std::vector<std::string>>(**value);
  if (!ids) return std::nullopt;
  return std::move(*ids);
}

Result<void> write_id_list(const AppHandle& app, const char* key, const std::vector<std::string>& ids) {
  return doc_store::config_set(app, key, Json(ids).dump());
}

// Copies a seed over the published file unless the published bytes are the
// seed's already (the check runs on every turn; rewriting equal bytes would
// be the same result at a much higher price).
Result<void> copy_seed(const Path& seed, const Path& published) {
  std::error_code ec;
  if (!fs::is_regular_file(seed, ec)) return ok();
  KYV_TRY(std::string bytes, read_bytes(seed));
  if (same_file_bytes(published, bytes)) return ok();
  return write_bytes(published, bytes);
}

}  // namespace

std::unique_lock<std::recursive_mutex> manifest_lock() {
  static std::recursive_mutex mu;
  return std::unique_lock<std::recursive_mutex>(mu);
}

Result<Path> skills_root(const AppHandle& app) {
  KYV_TRY(Path data, capabilities::paths::app_data(*app.shell));
  return data / "skills";
}
Result<Path> published_dir(const AppHandle& app) {
  KYV_TRY(Path root, skills_root(app));
  return root / "published";
}
Result<Path> drafts_dir(const AppHandle& app) {
  KYV_TRY(Path root, skills_root(app));
  return root / "drafts";
}
Result<Path> history_dir(const AppHandle& app) {
  KYV_TRY(Path root, skills_root(app));
  return root / "history";
}

Result<void> ensure_skills_dirs(const AppHandle& app) {
  KYV_TRY(Path root, skills_root(app));
  for (const char* sub : {"published", "drafts", "history"}) KYV_TRY_VOID(create_dirs(root / sub));
  return ok();
}

std::vector<SkillManifestEntry> default_manifest_entries() {
  return {
      builtin_entry("rag/chat-tool-assistant", "rag/chat-tool-assistant.md", "RAG Chat Tool Assistant", std::nullopt,
                    false),
      builtin_entry("rag/agent-builder", "rag/agent-builder.md", "Agent Builder", "智能体创建助手", false),
      builtin_entry("rag/researcher", "rag/researcher.md", "Researcher", "研究计划与多步执行", true),
      builtin_entry("governance/entity-manager", "rag/entity-manager.md", "Entity Manager", "概念/实体治理", true),
      builtin_entry("rag/summarizer", "rag/summarizer.md", "Summarizer", "长文多轮读取与摘要", false),
      builtin_entry("rag/writer", "rag/writer.md", "Writer", "提纲与分章写作", false),
      builtin_entry("rag/sogou-web-search-fallback", "rag/sogou-web-search-fallback.md",
                    "Sogou web search (no SearXNG)", "未启用 SearXNG 时通过搜狗网页与 W 检索", false),
  };
}

const SkillManifestEntry* find_entry(const std::vector<SkillManifestEntry>& entries, std::string_view skill_id) {
  for (const auto& e : entries) {
    if (e.skill_id == skill_id) return &e;
  }
  return nullptr;
}

Result<std::vector<SkillManifestEntry>> load_manifest(const AppHandle& app) {
  auto lock = manifest_lock();
  KYV_TRY(Path path, manifest_path(app));
  const auto defaults = default_manifest_entries();
  std::vector<SkillManifestEntry> entries;
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec || !fs::exists(path, ec)) {
    entries = defaults;
  } else {
    KYV_TRY(std::string text, read_bytes(path));
    KYV_TRY(entries, decode::decode_text<std::vector<SkillManifestEntry>>(text));
    for (const auto& d : defaults) {
      if (d.builtin && !find_entry(entries, d.skill_id)) entries.push_back(d);
    }
  }
  bool changed = false;
  for (auto& e : entries) {
    if (!e.builtin) continue;
    e.editable = false;
    const SkillManifestEntry* d = find_entry(defaults, e.skill_id);
    if (!d) continue;
    if (e.file_path != d->file_path) e.file_path = d->file_path, changed = true;
    if (e.title != d->title) e.title = d->title, changed = true;
    if (e.description != d->description) e.description = d->description, changed = true;
  }
  // A failed repair save is tried again at the next load.
  if (changed) (void)save_manifest(app, entries);
  return entries;
}

Result<void> save_manifest(const AppHandle& app, const std::vector<SkillManifestEntry>& entries) {
  auto lock = manifest_lock();
  KYV_TRY(Path path, manifest_path(app));
  KYV_TRY_VOID(create_dirs(path.parent_path()));
  Json array = Json::array();
  for (const auto& e : entries) array.push_back(decode::to_json(e));
  return write_bytes(path, array.dump(2));
}

void set_seed_dir_for_tests(const std::optional<Path>& dir) {
  std::lock_guard<std::mutex> guard(seed_dir_mutex());
  seed_dir_override() = dir;
}

std::optional<Path> builtin_seed_path(std::string_view file_path) {
  std::optional<Path> skills_dir;
  {
    std::lock_guard<std::mutex> guard(seed_dir_mutex());
    if (seed_dir_override()) skills_dir = *seed_dir_override() / "skills";
  }
  if (!skills_dir) skills_dir = bundled_resources::bundled_resource_dir("skills");
  if (!skills_dir) return std::nullopt;
  return *skills_dir / Path(std::string(file_path));
}

Result<void> sync_builtin_from_bundle(const AppHandle& app) {
  auto lock = manifest_lock();
  KYV_TRY(auto entries, load_manifest(app));
  KYV_TRY(Path published, published_dir(app));
  for (const auto& e : entries) {
    if (!e.builtin) continue;
    auto seed = builtin_seed_path(e.file_path);
    if (!seed) continue;
    KYV_TRY_VOID(copy_seed(*seed, published / Path(e.file_path)));
  }
  return ok();
}

Result<void> seed_if_missing(const AppHandle& app) {
  auto lock = manifest_lock();
  KYV_TRY_VOID(ensure_skills_dirs(app));
  KYV_TRY(Path path, manifest_path(app));
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    KYV_TRY(Path published, published_dir(app));
    const auto defaults = default_manifest_entries();
    for (const auto& d : defaults) {
      auto seed = builtin_seed_path(d.file_path);
      if (!seed) continue;
      KYV_TRY_VOID(copy_seed(*seed, published / Path(d.file_path)));
    }
    KYV_TRY_VOID(save_manifest(app, defaults));
  }
  return sync_builtin_from_bundle(app);
}

std::vector<std::string> config_enabled_ids(const AppHandle& app) {
  auto ids = read_id_list(app, kEnabledKey);
  if (!ids) return {std::string(kDefaultEnabledSkill)};
  return std::move(*ids);
}

std::vector<std::string> normalized_order(const std::vector<std::string>& wanted,
                                          const std::vector<SkillManifestEntry>& manifest) {
  std::vector<std::string> order;
  auto kept = [&order](std::string_view id) { return std::find(order.begin(), order.end(), id) != order.end(); };
  for (const auto& id : wanted) {
    if (find_entry(manifest, id) && !kept(id)) order.push_back(id);
  }
  for (const auto& e : manifest) {
    if (!kept(e.skill_id)) order.push_back(e.skill_id);
  }
  return order;
}

ResolvedStatus resolve_status(const AppHandle& app, const SkillManifestEntry& entry) {
  auto published = published_dir(app);
  auto drafts = drafts_dir(app);
  if (!published || !drafts) return {false, false, SkillContentStatus::InvalidManifest};
  std::error_code ec;
  ResolvedStatus s;
  s.has_published = fs::exists(*published / Path(entry.file_path), ec);
  s.has_draft = fs::exists(*drafts / Path(entry.file_path), ec);
  s.status = s.has_published ? SkillContentStatus::Ok
             : s.has_draft   ? SkillContentStatus::DraftOnly
                             : SkillContentStatus::MissingContent;
  return s;
}

Result<std::vector<SkillListEntry>> list_skills(const AppHandle& app) {
  KYV_TRY_VOID(ensure_skills_dirs(app));
  KYV_TRY_VOID(seed_if_missing(app));
  KYV_TRY(auto manifest, load_manifest(app));
  const auto order = normalized_order(read_id_list(app, kOrderKey).value_or(std::vector<std::string>{}), manifest);
  const auto enabled = config_enabled_ids(app);
  std::vector<SkillListEntry> rows;
  for (const auto& e : manifest) {
    SkillListEntry row;
    row.skill_id = e.skill_id;
    row.title = e.title;
    row.file_path = e.file_path;
    row.builtin = e.builtin;
    row.editable = e.editable;
    row.enabled = std::find(enabled.begin(), enabled.end(), e.skill_id) != enabled.end();
    row.order = static_cast<uint32_t>(std::find(order.begin(), order.end(), e.skill_id) - order.begin());
    auto status = resolve_status(app, e);
    row.has_published = status.has_published;
    row.has_draft = status.has_draft;
    row.status = status.status;
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  return rows;
}

Result<void> skills_toggle(const AppHandle& app, std::string_view skill_id, bool enabled) {
  KYV_TRY(auto manifest, load_manifest(app));
  if (!find_entry(manifest, skill_id)) return fail(std::string(kUnknownSkillId));
  auto ids = config_enabled_ids(app);
  if (enabled) {
    if (std::find(ids.begin(), ids.end(), skill_id) == ids.end()) ids.emplace_back(skill_id);
  } else {
    std::erase(ids, std::string(skill_id));
  }
  return write_id_list(app, kEnabledKey, ids);
}

Result<void> skills_reorder(const AppHandle& app, const std::vector<std::string>& ordered_ids) {
  KYV_TRY(auto manifest, load_manifest(app));
  return write_id_list(app, kOrderKey, normalized_order(ordered_ids, manifest));
}

}  // namespace kyv::skills
