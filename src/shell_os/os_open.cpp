#include "shell_os/os_open.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/env.h"
#include "core/utf8.h"

extern char** environ;

namespace kyv::shell_os {

namespace fs = std::filesystem;

namespace {

std::string system_error_text(int err) { return std::system_category().message(err); }

// Starts the program (looked up on PATH) with the arguments and waits for it.
// Answers its wait status, or the system error text when it cannot be started
// or waited for. The child reads nothing and writes no standard output.
Result<int> run_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(system_error_text(err));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(system_error_text(errno));
  }
  return status;
}

struct ResolvedPath {
  std::string text;  // what the helpers receive
  bool exists = false;
};

// The canonical absolute path, or the path as received when it cannot be
// resolved; as text with invalid UTF-8 replaced.
ResolvedPath resolve(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  ResolvedPath out;
  out.exists = !ec;
  out.text = utf8::from_lossy(ec ? path : canonical.string());
  return out;
}

// A helper must never read a path as one of its options.
std::string as_operand(const std::string& path) {
  return path.starts_with('-') ? "./" + path : path;
}

bool has_launcher_extension(const fs::path& path) {
  std::string ext = utf8::to_ascii_lower(path.extension().string());
  return ext == ".desktop" || ext == ".appimage";
}

bool is_program(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (has_launcher_extension(path)) return true;
  if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return false;
  char head[4] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(head, sizeof head);
  std::streamsize n = in.gcount();
  if (n >= 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

bool session_bus_available() {
  if (env::get_trimmed("DBUS_SESSION_BUS_ADDRESS")) return true;
  auto runtime = env::get_trimmed("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && fs::exists(fs::path(*runtime) / "bus", ec);
}

// file:// URI of an absolute path, every byte outside the unreserved set and
// "/" percent-encoded (so the bus argument below holds no quote or escape).
std::string file_uri(const std::string& absolute) {
  std::string out = "file://";
  for (unsigned char c : absolute) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Asks the file manager to show the item selected; true when it answered.
bool show_items_over_bus(const std::string& absolute) {
  if (!session_bus_available()) return false;
  auto status = run_and_wait({"gdbus", "call", "--session", "--timeout", "5", "--dest",
                              "org.freedesktop.FileManager1", "--object-path",
                              "/org/freedesktop/FileManager1", "--method",
                              "org.freedesktop.FileManager1.ShowItems",
                              "['" + file_uri(absolute) + "']", "''"});
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Shows the item in its folder; the error is the system's text.
Result<void> reveal(const std::string& text) {
  std::error_code ec;
  fs::path absolute = fs::absolute(text, ec);
  if (ec) absolute = text;
  if (show_items_over_bus(absolute.string())) return ok();
  fs::path folder = absolute.parent_path();
  if (folder.empty()) folder = ".";
  KYV_TRY(auto status, run_and_wait({"xdg-open", as_operand(folder.string())}));
  (void)status;
  return ok();
}

}  // namespace

Result<void> open_in_os(const std::string& path) {
  ResolvedPath resolved = resolve(path);
  if (resolved.exists && is_program(resolved.text)) {
    if (auto shown = reveal(resolved.text); !shown) {
      return fail(fmt::format("系统打开失败: {}", shown.error()));
    }
    return ok();
  }
  auto status = run_and_wait({"xdg-open", as_operand(resolved.text)});
  if (!status) return fail(fmt::format("系统打开失败: {}", status.error()));
  return ok();
}

Result<void> show_in_folder(const std::string& path) {
  ResolvedPath resolved = resolve(path);
  std::error_code ec;
  Result<void> done;
  if (fs::is_directory(resolved.text, ec)) {
    auto status = run_and_wait({"xdg-open", as_operand(resolved.text)});
    if (!status) done = fail(status.error());
  } else {
    done = reveal(resolved.text);
  }
  if (!done) return fail(fmt::format("打开 Finder 失败: {}", done.error()));
  return ok();
}

Result<void> open_external_url(const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return fail("仅支持打开 http/https 链接");
  }
  auto status = run_and_wait({"xdg-open", url});
  if (!status) return fail(fmt::format("打开浏览器失败: {}", status.error()));
  return ok();
}

}  // namespace kyv::shell_os
