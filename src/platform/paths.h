// Per-user locations the platform gives the application.
#pragma once

#include <filesystem>
#include <string_view>

namespace kyv::platform {

// $XDG_DATA_HOME when it is set to an absolute path, else $HOME/.local/share.
// Empty when neither can be resolved.
std::filesystem::path xdg_data_home();

// xdg_data_home() joined with the identifier (empty when no base is known).
std::filesystem::path app_local_data_dir_for(std::string_view identifier);

}  // namespace kyv::platform
