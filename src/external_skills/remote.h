// Skills from code-hosting repositories and the public skills registry:
// discovery, installation, search, and the update check and update of
// skills installed from a repository branch.
//
// Every remote location is a setting read at each call. Archives stream into
// a file under `external_skills_tmp/` with a size cap, so no call holds a
// whole archive in memory. New copies are built beside the installed folder
// and swapped in under the registry lock, so a failed install or update
// leaves the skill as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/result.h"
#include "external_skills/registry.h"

namespace kyv::external_skills {

inline constexpr const char* kArchiveBaseKey = "external_skills.archive_base_url";
inline constexpr const char* kApiBaseKey = "external_skills.api_base_url";
inline constexpr const char* kRegistryBaseKey = "external_skills.registry_base_url";

struct DiscoverableSkill {
  std::string id;
  std::string name;
  std::string description;
  std::string directory;
  std::string source;
};
KYV_RECORD(DiscoverableSkill, KYV_FIELD(id, "id"), KYV_FIELD(name, "name"), KYV_FIELD(description, "description"),
           KYV_FIELD(directory, "directory"), KYV_FIELD(source, "source"));

struct RegistrySkill {
  std::string id;
  std::string skill_id;
  std::string name;
  std::string source;
  uint64_t installs = 0;
};
KYV_RECORD(RegistrySkill, KYV_FIELD(id, "id"), KYV_FIELD(skill_id, "skillId"), KYV_FIELD(name, "name"),
           KYV_FIELD(source, "source"), KYV_FIELD(installs, "installs"));

struct SkillUpdateInfo {
  std::string id;
  std::string name;
  std::optional<std::string> current_hash;
  std::string remote_hash;
};
KYV_RECORD(SkillUpdateInfo, KYV_FIELD(id, "id"), KYV_FIELD(name, "name"), KYV_FIELD(current_hash, "currentHash"),
           KYV_FIELD(remote_hash, "remoteHash"));

// Limits of the remote calls; tests lower them.
struct RemoteLimits {
  std::chrono::milliseconds archive_timeout{60'000};
  std::chrono::milliseconds record_timeout{5'000};
  std::chrono::milliseconds search_timeout{15'000};
  uint64_t max_archive_bytes = 268435456;
  // Seam: runs after a new copy is made and before it is swapped in; a
  // failure aborts the install or update.
  std::function<Result<void>(const Path& new_copy)> before_swap;
  std::function<int64_t()> clock;
};
// Replaces the limits for every later call (tests only).
void set_remote_limits(RemoteLimits limits);

// Query bytes other than unreserved ASCII as "%XX".
std::string encode_query(std::string_view query);

Result<std::vector<DiscoverableSkill>> discover_skills_from_repo(const AppHandle& app, std::string_view owner,
                                                                 std::string_view repo, std::string_view branch);
Result<ExternalSkillEntry> install_skill_from_repo(const AppHandle& app, std::string_view owner,
                                                   std::string_view repo, std::string_view branch,
                                                   std::string_view directory);
Result<std::vector<RegistrySkill>> search_skills_registry(const AppHandle& app, std::string_view query);
Result<ExternalSkillEntry> install_skill_from_registry(const AppHandle& app, std::string_view registry_id);
Result<std::vector<SkillUpdateInfo>> check_external_skill_updates(const AppHandle& app);
Result<ExternalSkillEntry> update_external_skill(const AppHandle& app, std::string_view id);

}  // namespace kyv::external_skills
