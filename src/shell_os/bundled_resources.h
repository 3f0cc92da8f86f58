// Read-only resources shipped with the application (OCR language data, the
// PDF rendering library, the marketplace catalogue and packages, the sandbox
// build context), looked up in the installed resource directory first and in
// the development source tree after.
//
// The installed resource directory is the folder of the running executable;
// each lookup tries <resource dir>/resources/<name>, <resource dir>/<name>,
// then the development tree's resources/<name>.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace kyv::bundled_resources {

using Path = std::filesystem::path;

// The installed resource directory; none when the executable's path is unknown.
std::optional<Path> resource_dir();

// <development tree>/resources/<name>; fixed when the program is built.
Path dev_resource_path(std::string_view name);

// The first candidate that is an existing directory.
std::optional<Path> bundled_resource_dir(std::string_view name);
// The first candidate that exists (file or directory), or
// "未找到资源文件: {name}".
Result<Path> resolve_bundled_resource_path(std::string_view name);

// The same lookups with the resource directory given (none skips the first
// two candidates).
std::optional<Path> bundled_resource_dir_in(const std::optional<Path>& resource_dir, std::string_view name);
Result<Path> resolve_bundled_resource_path_in(const std::optional<Path>& resource_dir, std::string_view name);

}  // namespace kyv::bundled_resources
