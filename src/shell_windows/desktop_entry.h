// The desktop entry that makes the program the handler of kyveditor:// links
// (written on request only: `kyveditor --register-desktop-entry`).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kyv::shell_windows {

// The entry's text for the program at `executable`.
std::string desktop_entry_text(std::string_view product_name, const std::filesystem::path& executable);

// Writes <XDG data home>/applications/<identifier>.desktop; answers its path.
Result<std::filesystem::path> register_desktop_entry(std::string_view identifier, std::string_view product_name,
                                                     const std::filesystem::path& executable);

}  // namespace kyv::shell_windows
