// Skills that other parts of the program create and remove: the custom skill
// of a custom role ("custom/<role>") and the skill files a plug-in package
// contributes ("plugin/<plug-in>/..."). Every change holds the manifest lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "skills/store.h"

namespace kyv::skills {

inline constexpr std::string_view kRoleSkillExists = "该角色对应的 skill 已存在";

// The new skill id, or the error; the published file is written before the
// manifest.
Result<std::string> create_skill_for_role(const AppHandle& app, std::string_view role_id, std::string_view title);
// Whether an entry was removed. Files are deleted only for a plain relative
// path under "custom/"; history stays.
Result<bool> remove_custom_skill_for_role(const AppHandle& app, std::string_view role_id);
// Copies a plug-in's `skills` folder to published/plugins/<S> and registers
// every ".md" file below it; existing entries stay as they are.
Result<void> ingest_plugin_skills_dir(const AppHandle& app, std::string_view plugin_id,
                                      const std::filesystem::path& source);
Result<void> remove_plugin_skills(const AppHandle& app, std::string_view plugin_id);

}  // namespace kyv::skills
