#include "shell_windows/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/paths.h"

namespace kyv::shell_windows {

namespace fs = std::filesystem;

namespace {

// The program path as one quoted argument of Exec: inside the quotes `"`,
// "`", "$" and "\" take a backslash; the key's value is then escaped once
// more as a string value (each "\" doubled) and "%" is doubled so it is no
// field code.
std::string exec_argument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

// A value of a string key: no line breaks.
std::string single_line(std::string_view s) {
  std::string out;
  for (char c : s) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

std::string desktop_entry_text(std::string_view product_name, const fs::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "MimeType=x-scheme-handler/kyveditor;\n",
      single_line(product_name), exec_argument(executable.string()));
}

Result<fs::path> register_desktop_entry(std::string_view identifier, std::string_view product_name,
                                        const fs::path& executable) {
  const fs::path base = platform::xdg_data_home();
  if (base.empty()) return fail("cannot resolve the data home (no HOME or XDG_DATA_HOME)");
  const fs::path dir = base / "applications";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("failed to create {}: {}", dir.string(), ec.message()));
  const fs::path path = dir / fmt::format("{}.desktop", identifier);
  const std::string text = desktop_entry_text(product_name, executable);
  fs::path tmp = path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("failed to write {}: {}", tmp.string(), std::strerror(errno)));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (::close(fd) != 0 || !written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(err)));
  }
  return path;
}

}  // namespace kyv::shell_windows
