// Where the application keeps its files, and how private files are written.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kyv::platform {
class Shell;
}

namespace kyv::app {

// The data directory by the library store's rule (KYVEDITOR_APP_DATA_DIR when
// set, else the platform's per-application data directory), so every part of
// the program agrees on one folder. Fails when neither names one. Does not
// create it.
Result<std::filesystem::path> resolve_app_data_dir(const platform::Shell& shell);

// Creates the directory and its missing parents; each directory created here
// gets mode 0700 (existing ones are left as they are).
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Replaces `path` whole with `bytes`: written to a fresh temporary file that
// is mode 0600 from its creation, synced, then renamed over the target, so
// the target is never readable by others, not even for a moment, and never
// half-written.
Result<void> write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kyv::app
