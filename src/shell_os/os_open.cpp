#include "shell_os/os_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/env.h"
#include "core/process.h"
#include "core/utf8.h"

namespace kyv::shell_os {

namespace fs = std::filesystem;

namespace {


// Starts the program (looked up on PATH) with the arguments and waits for it.
// Answers how it ended, or the system error text when it cannot be started
// or waited for. The child reads nothing and writes no standard output; its
// standard error is ours.
Result<process::ExitStatus> run_and_wait(const std::vector<std::string>& argv) {
  process::SpawnOptions options;
  options.argv = argv;
  options.out = process::Stream::Null;
  options.err = process::Stream::Inherit;
  KYV_TRY(auto run, process::run(std::move(options)));
  return run.status;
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
  return status && status->success();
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
