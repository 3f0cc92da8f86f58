// File helpers of the skill store: whole-file reads and atomic writes with
// the system's error texts, folder creation, and the link-free recursive
// copy that plug-in skills use.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kyv::skills {

Result<void> create_dirs(const std::filesystem::path& dir);
Result<std::string> read_bytes(const std::filesystem::path& path);
// Written through a temporary file and a rename (a reader never sees half a
// file), mode 0644 for a new file, missing parent folders created.
Result<void> write_bytes(const std::filesystem::path& path, std::string_view bytes);
// Whether the file exists and holds exactly these bytes (read only when the
// sizes agree).
bool same_file_bytes(const std::filesystem::path& path, std::string_view bytes);
// Deletes a file that exists; a missing one is no error.
Result<void> remove_file_if_exists(const std::filesystem::path& path);

// Copies a folder tree (or a single file) into `dest`. Symbolic links are
// never followed: a link anywhere in the source is skipped, and a source
// that is itself a link copies nothing. Files are copied as content with
// mode 0644; files already in `dest` and absent from the source stay.
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& dest);

}  // namespace kyv::skills
