#include "core/files.h"

#include "core/json_parse.h"
#include "core/os_error.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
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

fs::path hidden_unique_temp_for(const fs::path& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return dir / fmt::format(".{}.{:016x}.kyvtmp", path.filename().native(), rng());
}

// ".<name>.<16 lowercase hex digits>.kyvtmp", as hidden_unique_temp_for names them.
bool is_hidden_unique_temp_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".kyvtmp";
  constexpr std::size_t kHex = 16;
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  if (name.size() < 1 + 1 + kHex + 1) return false;  // ".", a name, ".", the digits
  if (name[name.size() - kHex - 1] != '.') return false;
  return name.substr(name.size() - kHex).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// `beside_for` names the Beside temporary of a target.
Result<void> write_through(const fs::path& given, fs::path (*beside_for)(const fs::path&), std::string_view bytes,
                           const WriteOptions& options) {
  const fs::path path = options.write_through_links ? follow_links(given) : given;
  const bool unique = options.temp_name == TempName::HiddenUnique;
  const fs::path tmp = unique ? hidden_unique_temp_for(path) : beside_for(path);
  // A unique temporary is never shared; a fixed one is, by writers of the path.
  std::unique_lock<std::mutex> guard;
  if (!unique) guard = std::unique_lock(lock_for(path));
  auto error = [&](const fs::path& named, int err) {
    if (options.os_error_number) return os_error_text(err);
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
      if (options.os_error_number) return fail(os_error_text(ec));
      if (options.bare_error_message) return fail(ec.message());
      return fail(fmt::format("failed to create folder {}: {}", path.parent_path().string(), ec.message()));
    }
  }

  std::optional<mode_t> mode = options.new_file_mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  const int create = unique ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
  Fd fd(::open(tmp.c_str(), O_WRONLY | create | O_CLOEXEC, mode.value_or(0666)));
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

fs::path follow_links(fs::path p) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) return p;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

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
  return write_through(path, &temp_path_for, bytes, options);
}

Result<void> write_json_atomic(const fs::path& path, const Json& value, JsonStyle style,
                               const WriteOptions& options) {
  const std::string text = style == JsonStyle::Pretty
                               ? value.dump(2, ' ', false, Json::error_handler_t::replace)
                               : dump_compact(value);
  return write_through(path, &json_temp_path_for, text, options);
}

std::size_t remove_stale_write_temporaries(const fs::path& root, std::chrono::seconds min_age) {
  std::size_t removed = 0;
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  // The walk never enters a linked folder: what lies behind it is not ours.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (!is_hidden_unique_temp_name(entry.filename().native())) continue;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) < min_age) continue;
    if (::unlink(entry.c_str()) == 0) ++removed;
  }
  return removed;
}

namespace {
// Renames without replacing: EEXIST when `to` is taken. File systems without
// the no-replace rename get a hard link and an unlink, which refuse the same.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}
}  // namespace

Result<fs::path> set_aside(const fs::path& path, std::string_view tag) {
  constexpr int kMaxTries = 10000;
  for (int n = 1; n <= kMaxTries; ++n) {
    fs::path aside = path;
    aside += n == 1 ? fmt::format(".{}", tag) : fmt::format(".{}-{}", tag, n);
    const int err = rename_no_replace(path, aside);
    if (err == 0) return aside;
    if (err != EEXIST) return fail(fmt::format("failed to set {} aside: {}", path.string(), sys_error(err)));
  }
  return fail(fmt::format("failed to set {} aside: {}", path.string(), sys_error(EEXIST)));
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

RegularFileRead read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  using Outcome = RegularFileRead::Outcome;
  RegularFileRead r;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    r.outcome = Outcome::OpenFailed;
    r.error = errno;
    return r;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    r.outcome = Outcome::StatFailed;
    r.error = errno;
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.outcome = Outcome::NotRegular;
    r.is_directory = S_ISDIR(st.st_mode);
    return r;
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    r.outcome = Outcome::TooLarge;
    r.size = static_cast<std::uint64_t>(st.st_size);
    return r;
  }
  if (st.st_size > 0) r.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.outcome = Outcome::ReadFailed;
      r.error = errno;
      r.bytes.clear();
      return r;
    }
    if (n == 0) break;
    r.bytes.append(buffer, static_cast<std::size_t>(n));
    if (r.bytes.size() > max_bytes) {  // the file grew while it was read
      r.outcome = Outcome::TooLarge;
      r.size = r.bytes.size();
      r.bytes.clear();
      return r;
    }
  }
  return r;
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
  using Outcome = RegularFileRead::Outcome;
  auto r = read_regular_file(path);
  auto failure = [&](int err) { return fail(fmt::format("failed to read {}: {}", path.string(), sys_error(err))); };
  switch (r.outcome) {
    case Outcome::Read:
      return std::optional<std::string>(std::move(r.bytes));
    case Outcome::OpenFailed:
      if (r.error == ENOENT) return std::optional<std::string>();
      return failure(r.error);
    case Outcome::NotRegular:
      return failure(r.is_directory ? EISDIR : EINVAL);
    case Outcome::StatFailed:
    case Outcome::ReadFailed:
    case Outcome::TooLarge:  // no limit here
      break;
  }
  return failure(r.error);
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
  // Never through a link in the file's place (it could lead anywhere), and
  // never blocked by a pipe or device planted there.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    if (errno == ELOOP) return fail(kLinkInPlaceText);
    return fail(os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  // O_NONBLOCK has no effect on a plain file: the writes below complete.
  if (::ftruncate(fd.get(), 0) != 0) return fail(os_error_text(errno));
  if (int err = write_all(fd.get(), bytes)) return fail(os_error_text(err));
  if (int err = fd.close_checked()) return fail(os_error_text(err));
  return ok();
}

bool exists_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool is_regular_file_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool is_directory_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace kyv::files
