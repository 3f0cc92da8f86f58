// The registry of installed external skills (folders holding a SKILL.md):
// the document `external_skills.json` and the folder `external_skills/`,
// both directly in the shell's per-application data directory (not moved by
// KYVEDITOR_APP_DATA_DIR), the registered repositories, and the operations
// that list, enable, uninstall and show skills and hand an enabled skill's
// text to role prompts.
//
// Every load-change-save of the document, and every replacement or removal
// of a folder under `external_skills/`, holds `registry_lock`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::external_skills {

using AppHandle = doc_store::AppHandle;
using Path = std::filesystem::path;

struct GithubSource {
  std::string owner;
  std::string repo;
  std::string branch;
  bool operator==(const GithubSource&) const = default;
};
KYV_RECORD(GithubSource, KYV_FIELD(owner, "owner"), KYV_FIELD(repo, "repo"), KYV_FIELD(branch, "branch"));

enum class SourceKind { Github, Local, Zip };

// Written as {"github":{...}}, "local" or "zip".
struct ExternalSkillSource {
  SourceKind kind = SourceKind::Zip;
  GithubSource github;  // Github only
  bool operator==(const ExternalSkillSource&) const = default;
};

struct ExternalSkillEntry {
  std::string id;
  std::string name;
  std::string description;
  std::string directory;
  ExternalSkillSource source;
  bool enabled = true;
  int64_t installed_at = 0;
  int64_t updated_at = 0;
  std::optional<std::string> content_hash;
  bool operator==(const ExternalSkillEntry&) const = default;
};

struct SkillRepo {
  std::string owner;
  std::string name;
  std::string branch;
  bool enabled = true;
  bool operator==(const SkillRepo&) const = default;
};
KYV_RECORD(SkillRepo, KYV_FIELD(owner, "owner"), KYV_FIELD(name, "name"), KYV_FIELD(branch, "branch"),
           KYV_FIELD(enabled, "enabled"));

struct ExternalSkillsFile {
  std::vector<ExternalSkillEntry> skills;
  std::vector<SkillRepo> repos;
};

struct SkillCatalogEntry {
  std::string id;
  std::string name;
  std::string description;
  std::string directory;
  std::optional<std::string> content_preview;
};
KYV_RECORD(SkillCatalogEntry, KYV_FIELD(id, "id"), KYV_FIELD(name, "name"), KYV_FIELD(description, "description"),
           KYV_FIELD(directory, "directory"), KYV_FIELD(content_preview, "contentPreview"));

std::unique_lock<std::recursive_mutex> registry_lock();

Result<Path> config_path(const AppHandle& app);
Result<Path> skills_root(const AppHandle& app);
Result<Path> ensure_skills_dir(const AppHandle& app);
Result<ExternalSkillsFile> load_config(const AppHandle& app);
Result<void> save_config(const AppHandle& app, const ExternalSkillsFile& file);
// The document as written: two-space indentation, "skills" then "repos".
std::string config_text(const ExternalSkillsFile& file);
Result<ExternalSkillsFile> parse_config(std::string_view text);

bool is_skill_dir(const Path& dir);
int64_t now_ts();
// Non-empty, ASCII letters, digits, "_" and "-", no leading or trailing "-".
bool is_valid_directory_name(std::string_view name);
// The SKILL.md body after the front matter rule, trimmed.
std::string strip_front_matter(std::string_view text);

std::optional<std::string> get_external_skill_content(const AppHandle& app, std::string_view id);

Result<std::vector<ExternalSkillEntry>> list_external_skills(const AppHandle& app);
Result<void> toggle_external_skill(const AppHandle& app, std::string_view id, bool enabled);
Result<void> uninstall_external_skill(const AppHandle& app, std::string_view id);
Result<std::string> get_external_skill_readme(const AppHandle& app, std::string_view id);
Result<void> add_skill_repo(const AppHandle& app, std::string_view owner, std::string_view name,
                            std::string_view branch);
Result<std::vector<SkillRepo>> get_skill_repos(const AppHandle& app);
Result<void> remove_skill_repo(const AppHandle& app, std::string_view owner, std::string_view name);

Result<std::vector<SkillCatalogEntry>> list_skill_catalog(const AppHandle& app);

Json entry_json(const ExternalSkillEntry& entry);

}  // namespace kyv::external_skills
