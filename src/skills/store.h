// The prompt-skill store: the `skills` folder in the shell's per-application
// data directory (not moved by KYVEDITOR_APP_DATA_DIR), its manifest
// `skill_manifest.json`, the seven built-in entries, the copying of the
// built-in seed files, the skill list and the user's enabling and ordering
// (settings "skills.order" and "skills.enabled").
//
// Every load-change-save of the manifest runs under one process-wide lock
// (`manifest_lock`), so a turn's seed check never races a role or plug-in
// change. The manifest is written whole through the core atomic writer.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::skills {

using AppHandle = doc_store::AppHandle;
using Path = std::filesystem::path;

inline constexpr std::string_view kUnknownSkillId = "未知 skill_id";
inline constexpr std::string_view kDefaultEnabledSkill = "rag/chat-tool-assistant";

struct SkillManifestEntry {
  std::string skill_id;
  std::string file_path;
  std::string title;
  bool builtin = false;
  bool editable = true;
  std::optional<std::string> description;

  bool operator==(const SkillManifestEntry&) const = default;
};
KYV_RECORD(SkillManifestEntry, KYV_FIELD(skill_id, "skill_id"), KYV_FIELD(file_path, "file_path"),
           KYV_FIELD(title, "title"), KYV_FIELD(builtin, "builtin").or_default(),
           KYV_FIELD(editable, "editable").or_default(), KYV_FIELD(description, "description").omit_if_none());

enum class SkillContentStatus { Ok, DraftOnly, MissingContent, InvalidManifest };
KYV_ENUM(SkillContentStatus, {SkillContentStatus::Ok, "ok"}, {SkillContentStatus::DraftOnly, "draft_only"},
         {SkillContentStatus::MissingContent, "missing_content"},
         {SkillContentStatus::InvalidManifest, "invalid_manifest"});

struct SkillListEntry {
  std::string skill_id;
  std::string title;
  std::string file_path;
  bool builtin = false;
  bool editable = false;
  bool enabled = false;
  uint32_t order = 0;
  bool has_published = false;
  bool has_draft = false;
  SkillContentStatus status = SkillContentStatus::MissingContent;
};
KYV_RECORD(SkillListEntry, KYV_FIELD(skill_id, "skill_id"), KYV_FIELD(title, "title"),
           KYV_FIELD(file_path, "file_path"), KYV_FIELD(builtin, "builtin"), KYV_FIELD(editable, "editable"),
           KYV_FIELD(enabled, "enabled"), KYV_FIELD(order, "order"), KYV_FIELD(has_published, "has_published"),
           KYV_FIELD(has_draft, "has_draft"), KYV_FIELD(status, "status"));

struct ResolvedStatus {
  bool has_published = false;
  bool has_draft = false;
  SkillContentStatus status = SkillContentStatus::MissingContent;
};

// The lock held around every read-modify-write of the manifest (recursive:
// loading may save its repairs while a caller holds it).
std::unique_lock<std::recursive_mutex> manifest_lock();

Result<Path> skills_root(const AppHandle& app);
Result<Path> published_dir(const AppHandle& app);
Result<Path> drafts_dir(const AppHandle& app);
Result<Path> history_dir(const AppHandle& app);
Result<void> ensure_skills_dirs(const AppHandle& app);

std::vector<SkillManifestEntry> default_manifest_entries();
Result<std::vector<SkillManifestEntry>> load_manifest(const AppHandle& app);
Result<void> save_manifest(const AppHandle& app, const std::vector<SkillManifestEntry>& entries);

// <seed directory>/skills/<file_path>; none when the program has no seed
// directory.
std::optional<Path> builtin_seed_path(std::string_view file_path);
// Points the seed directory elsewhere (tests); none restores the bundled one.
void set_seed_dir_for_tests(const std::optional<Path>& dir);

Result<void> seed_if_missing(const AppHandle& app);
Result<void> sync_builtin_from_bundle(const AppHandle& app);

std::vector<std::string> config_enabled_ids(const AppHandle& app);
// The wanted ids that name manifest entries, once each, then the rest of
// the manifest in its order.
std::vector<std::string> normalized_order(const std::vector<std::string>& wanted,
                                          const std::vector<SkillManifestEntry>& manifest);
ResolvedStatus resolve_status(const AppHandle& app, const SkillManifestEntry& entry);
Result<std::vector<SkillListEntry>> list_skills(const AppHandle& app);
Result<void> skills_toggle(const AppHandle& app, std::string_view skill_id, bool enabled);
Result<void> skills_reorder(const AppHandle& app, const std::vector<std::string>& ordered_ids);

// The first entry with the id.
const SkillManifestEntry* find_entry(const std::vector<SkillManifestEntry>& entries, std::string_view skill_id);

}  // namespace kyv::skills
