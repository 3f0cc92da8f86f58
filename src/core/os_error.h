// The text of an operating-system error as file operations report it: the
// system's description followed by the number, "No such file or directory
// (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace kyv {

std::string os_error_text(int err);
// System and generic categories read as above; any other category gives its
// own message.
std::string os_error_text(const std::error_code& ec);

}  // namespace kyv
