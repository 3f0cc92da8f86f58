// Helpers shared by the library path, listing and reading files of this
// module only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kyv::agent::library_fs::detail {

namespace fs = std::filesystem;

std::string_view strip_leading_slashes(std::string_view s);
std::string_view strip_dot_slash_pairs(std::string_view s);
bool has_separator(std::string_view s);
bool is_blank(const std::optional<std::string>& text);

// File-system tests that never throw; a failure reads as false.
bool path_exists(const fs::path& p);
bool is_file(const fs::path& p);
bool is_dir(const fs::path& p);

std::vector<fs::path> components(const fs::path& p);
bool begins_with_components(const fs::path& p, const fs::path& root);

// The library store's containment check: `p`, and where it finally leads
// once its links are followed, lie inside `root` ("目标路径越界" otherwise).
Result<fs::path> confine(const fs::path& root, const fs::path& p);

}  // namespace kyv::agent::library_fs::detail
