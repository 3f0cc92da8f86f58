// Front-end commands of the OS integration: opening with the system,
// clipboard, crash breadcrumbs and launch at login.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::shell_os {

// Installs the handlers of open_in_os, show_in_folder, open_external_url,
// clipboard_read_content, clipboard_read_image_png_base64,
// crash_capture_breadcrumb, crash_capture_dir, get_launch_at_login_enabled
// and set_launch_at_login_enabled.
void register_commands(commands::Router& router);

}  // namespace kyv::shell_os
