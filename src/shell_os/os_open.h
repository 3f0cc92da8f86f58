// Opening files, folders and web links with the desktop's default
// applications, through `xdg-open` started with an argument vector (never a
// shell). Each call waits for the helper to end; its exit status is not
// examined (the desktop reports its own problems), only a helper that cannot
// be started or waited for is an error.
#pragma once

#include <string>

#include "core/result.h"

namespace kyv::shell_os {

// Opens the file or folder with its default application. A program (an
// executable ELF or "#!" file, a .desktop entry, an AppImage) is revealed in
// its folder instead of being started: links in documents and model answers
// reach this command, and must not run anything.
// Error: "系统打开失败: {}".
Result<void> open_in_os(const std::string& path);

// Shows a folder, or an item selected in its folder: through the file
// manager's ShowItems call on the session bus when one answers, else by
// opening the containing folder. Error: "打开 Finder 失败: {}".
Result<void> show_in_folder(const std::string& path);

// Opens an http:// or https:// link (prefix compared exactly) in the default
// browser. Errors: "仅支持打开 http/https 链接", "打开浏览器失败: {}".
Result<void> open_external_url(const std::string& url);

}  // namespace kyv::shell_os
