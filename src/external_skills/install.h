// Unpacking skill packages: zip extraction into a temporary folder, copying
// a skill folder into `external_skills/`, and the installation of every
// skill found in a zip file the user picks.
//
// Packages are outside input: member names that would leave the folder,
// links and encrypted members are skipped or refused, nothing is created
// through a link, files are written 0644 and folders 0755, and an archive is
// bounded in entries and in uncompressed bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "external_skills/registry.h"

namespace kyv::external_skills {

struct ZipCaps {
  uint64_t max_entries = 20000;
  uint64_t max_total_bytes = 1073741824;
};

// The member name as a path below the destination, lexically normalised
// ('a/../b' is 'b'); nothing for a name with NUL, an absolute name, a drive
// prefix, a climb above the top, or a name that is the top itself.
std::optional<std::filesystem::path> contained_member_path(std::string_view name);

Result<void> extract_zip_to_dir(std::string_view bytes, const std::filesystem::path& dest, ZipCaps caps = {});
Result<void> extract_zip_file_to_dir(const std::filesystem::path& zip, const std::filesystem::path& dest,
                                     ZipCaps caps = {});

// Copies a folder tree, hidden entries included, or a single file; links and
// special files are passed over, never followed.
Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// Installs every skill folder of the zip file that is not registered yet;
// the entries installed, in order. Installations run one at a time.
Result<std::vector<ExternalSkillEntry>> install_skill_from_zip(const AppHandle& app,
                                                               const std::filesystem::path& zip_path,
                                                               ZipCaps caps = {});

}  // namespace kyv::external_skills
