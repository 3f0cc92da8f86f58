// Moving files and folders to the desktop Trash, in the freedesktop.org
// layout: `$XDG_DATA_HOME/Trash/{files,info}` for items on the home
// file system, `$topdir/.Trash/$uid` or `$topdir/.Trash-$uid` at the top of
// other file systems. Each item gets a `.trashinfo` record with its original
// path and deletion time, written before the item moves, so the desktop can
// restore it. Written by hand: no Debian library offers this without a
// desktop stack.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace kyv::trash {

// Moves the item (a link itself, not its target) into the Trash. Fails with
// a text naming the reason; nothing is moved then.
Result<void> move_to_trash(const std::filesystem::path& item);

// The home Trash folder ($XDG_DATA_HOME/Trash, default ~/.local/share/Trash).
std::filesystem::path home_trash_dir();

// The percent-encoding of a path in a .trashinfo record (RFC 2396, "/" kept).
std::string encode_trash_path(const std::string& path);

}  // namespace kyv::trash
