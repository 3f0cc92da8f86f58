#include "core/files.h"

#include "core/json_parse.h"
#include "core/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>

namespace kyv::files {
namespace fs = std::filesystem;
namespace {

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string write_error(const fs::path& path, int err) {
  return fmt::format("failed to write {}: {}", path.string(), sys_error(err));
}

// Writers of one path share its temporary name, so they must not overlap.
// Striped locks keep that cheap without a growing table of paths.
std::mutex& lock_for(const fs::path& path) {
  static std::array<std::mutex, 64> stripes;
  return stripes[std::hash<std::string>{}(path.lexically_normal().string()) % stripes.size()];
}

Result<void> ensure_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return ok();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(fmt::format("failed to create folder {}: {}", parent.string(), ec.message()));
  return ok();
}

void fsync_dir(const fs::path& path) {
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: some file systems refuse fsync on folders
  ::close(fd);
}

Result<void> write_through(const fs::path& path, const fs::path& tmp, std::string_view bytes,
                           const WriteOptions& options) {
  std::lock_guard guard(lock_for(path));
  auto error = [&](const fs::path& named, int err) {
    return options.bare_error_message ? sys_error(err) : write_error(named, err);
  };
  auto at = [&](WriteStep step) {
    if (options.failed_step) *options.failed_step = step;
  };
  if (options.create_parent_folders && !path.parent_path().empty()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      at(WriteStep::Folder);
      if (options.bare_error_message) return fail(ec.message());
      return fail(fmt::format("failed to create folder {}: {}", path.parent_path().string(), ec.message()));
    }
  }

  std::optional<mode_t> mode = options.new_file_mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode.value_or(0666)));
  if (fd.get() < 0) {
    at(WriteStep::TempFile);
    return fail(error(tmp, errno));
  }
  auto abandon = [&](WriteStep step, int err) {
    at(step);
    ::unlink(tmp.c_str());
    return fail(error(path, err));
  };
  // A stale temporary from a crash may carry other bits; the umask may have
  // narrowed a requested mode. Set exactly what the file should have.
  if (mode && ::fchmod(fd.get(), *mode) != 0) return abandon(WriteStep::TempFile, errno);
  if (int err = write_all(fd.get(), bytes)) return abandon(WriteStep::Write, err);
  if (::fsync(fd.get()) != 0) return abandon(WriteStep::Write, errno);
  if (int err = fd.close_checked()) return abandon(WriteStep::Write, err);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(WriteStep::Rename, errno);
  fsync_dir(path);
  return ok();
}

}  // namespace

int Fd::close_checked() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

fs::path temp_path_for(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

fs::path json_temp_path_for(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension("json.tmp");
  return tmp;
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  return write_through(path, temp_path_for(path), bytes, options);
}

Result<void> write_json_atomic(const fs::path& path, const Json& value, JsonStyle style,
                               const WriteOptions& options) {
  const std::string text = style == JsonStyle::Pretty
                               ? value.dump(2, ' ', false, Json::error_handler_t::replace)
                               : dump_compact(value);
  return write_through(path, json_temp_path_for(path), text, options);
}

Result<void> append_jsonl(const fs::path& path, const Json& value) {
  std::string line = dump_compact(value);
  line.push_back('\n');
  KYV_TRY_VOID(ensure_parent(path));
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail(write_error(path, errno));
  // One write() per line: with O_APPEND the kernel places it whole at the end.
  // The lock covers the rare short write, which would otherwise let another
  // thread's line land in the middle of the rest.
  std::lock_guard guard(lock_for(path));
  if (int err = write_all(fd.get(), line)) return fail(write_error(path, err));
  if (int err = fd.close_checked()) return fail(write_error(path, err));
  return ok();
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(fmt::format("failed to read {}: {}", path.string(), sys_error(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
    return fail(fmt::format("failed to read {}: {}", path.string(), sys_error(EISDIR)));
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("failed to read {}: {}", path.string(), sys_error(errno)));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

Result<std::string> read_file(const fs::path& path) {
  KYV_TRY(auto content, read_file_if_exists(path));
  if (!content) return fail(fmt::format("failed to read {}: {}", path.string(), sys_error(ENOENT)));
  return std::move(*content);
}

Result<Json> read_json_file(const fs::path& path) {
  KYV_TRY(auto text, read_file(path));
  auto parsed = parse_json_unmarked(text);
  if (!parsed) return fail(fmt::format("invalid JSON in {}: {}", path.string(), parsed.error()));
  return parsed;
}

Result<void> write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(os_error_text(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(os_error_text(errno ? errno : EIO));
  return ok();
}

}  // namespace kyv::files
