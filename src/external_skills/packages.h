// Routines every external-skill installer applies to an extracted package:
// the skill folder scan, the search for one skill folder, the SKILL.md
// manifest, folder-name cleaning and the content hash of a skill folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kyv::external_skills {

struct SkillManifest {
  std::string name;
  std::string description;
  bool operator==(const SkillManifest&) const = default;
};

// Every skill folder below the root (never the root itself), depth first,
// hidden names passed over, with its folder name ("unknown" when not UTF-8).
std::vector<std::pair<std::filesystem::path, std::string>> scan_skill_dirs(const std::filesystem::path& root);
std::optional<std::filesystem::path> find_skill_dir_in_extracted(const std::filesystem::path& root,
                                                                 std::string_view wanted);
// The SKILL.md's name and description. Without a name in its front matter the
// skill is named after its folder: `folder_name` when given (a copy staged
// under another name is named after the folder it is installed as), else
// the last component of `skill_dir`.
std::optional<SkillManifest> parse_skill_manifest(const std::filesystem::path& skill_dir,
                                                  std::string_view folder_name = {});
std::string sanitize_directory_name(std::string_view name);

// 16 lowercase hex digits: SipHash-1-3 (zero key) over the non-hidden files in
// sorted relative-path order, each fed as path bytes, 0xFF, its length as a
// little-endian u64 and its bytes (read in pieces, never whole).
Result<std::string> compute_content_hash(const std::filesystem::path& dir);

}  // namespace kyv::external_skills
