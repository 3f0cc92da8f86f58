#include "trash/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "core/os_error.h"

namespace kyv::trash {

namespace fs = std::filesystem;

namespace {

bool lstat_ok(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

Result<void> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dir, ec))) return {};
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("cannot create {}: {}", dir.string(), os_error_text(errno)));
  return {};
}

Result<void> ensure_trash_layout(const fs::path& trash) {
  std::error_code ec;
  fs::create_directories(trash.parent_path(), ec);
  if (auto r = make_private_dir(trash); !r) return r;
  if (auto r = make_private_dir(trash / "files"); !r) return r;
  return make_private_dir(trash / "info");
}

// The mount point holding `p` (walks up while the device stays the same).
fs::path mount_top(const fs::path& p, dev_t dev) {
  fs::path cur = p;
  while (cur.has_relative_path()) {
    fs::path parent = cur.parent_path();
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != dev) break;
    cur = parent;
  }
  return cur;
}

// The Trash to use for an item on another file system than the home Trash.
Result<fs::path> topdir_trash(const fs::path& top) {
  const auto uid = std::to_string(::getuid());
  fs::path shared = top / ".Trash";
  struct stat st;
  // A shared .Trash is used only when it is a real sticky folder (not a link).
  if (lstat_ok(shared, st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    fs::path mine = shared / uid;
    if (ensure_trash_layout(mine)) return mine;
  }
  fs::path mine = top / (".Trash-" + uid);
  if (lstat_ok(mine, st) && !S_ISDIR(st.st_mode))
    return fail(fmt::format("{} is not a folder", mine.string()));
  if (auto r = ensure_trash_layout(mine); !r) return fail(r.error());
  return mine;
}

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

bool write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

uint32_t random_word() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<uint32_t>(rng());
}

}  // namespace

fs::path home_trash_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "Trash";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".local" / "share" / "Trash";
}

std::string encode_trash_path(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::strchr("-_.!~*'()/", c) != nullptr;
    if (keep && c != 0) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<void> move_to_trash(const fs::path& item_in) {
  // The system would read the name only up to the NUL: another item, and
  // every candidate name the same.
  if (item_in.native().find('\0') != std::string::npos) return fail("相对路径非法");
  std::error_code ec;
  fs::path item = fs::absolute(item_in, ec).lexically_normal();
  if (ec) return fail(ec.message());
  if (item.filename().empty()) item = item.parent_path();
  struct stat st;
  if (!lstat_ok(item, st)) return fail(os_error_text(errno));
  if (!item.has_relative_path()) return fail("cannot move the file system root to the Trash");

  // Resolve the folder part so the recorded path is the real one; the item
  // itself stays unresolved (a link is trashed as a link).
  fs::path parent = fs::canonical(item.parent_path(), ec);
  if (ec) return fail(ec.message());
  item = parent / item.filename();

  fs::path trash = home_trash_dir();
  bool home_fs = false;
  {
    std::error_code e2;
    fs::create_directories(trash.parent_path(), e2);
    struct stat ts;
    if (::stat(trash.parent_path().c_str(), &ts) == 0 && ts.st_dev == st.st_dev) home_fs = true;
  }
  std::string recorded = item.string();
  if (home_fs) {
    if (auto r = ensure_trash_layout(trash); !r) return r;
  } else {
    fs::path top = mount_top(item, st.st_dev);
    auto t = topdir_trash(top);
    if (!t) return fail(t.error());
    trash = *t;
    // Trashes at the top of a volume record paths relative to that top.
    recorded = item.lexically_relative(top).string();
  }

  // Reserve a unique name by creating its info file exclusively.
  std::string base = item.filename().string();
  const std::string info_body =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encode_trash_path(recorded), deletion_date());
  // Numbered names first (what a desktop shows), then a few random ones;
  // beyond that the Trash is in a state we do not try to out-guess.
  constexpr int kNumbered = 100;
  constexpr int kRandom = 8;
  for (int n = 1; n <= kNumbered + kRandom; ++n) {
    std::string name = n == 1           ? base
                       : n <= kNumbered ? fmt::format("{}.{}", base, n)
                                        : fmt::format("{}.{:08x}", base, random_word());
    fs::path info = trash / "info" / (name + ".trashinfo");
    fs::path dest = trash / "files" / name;
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(fmt::format("cannot write {}: {}", info.string(), os_error_text(errno)));
    }
    bool written = write_all(fd, info_body);
    ::close(fd);
    struct stat ds;
    if (lstat_ok(dest, ds)) {  // left over without its info file: pick another name
      ::unlink(info.c_str());
      continue;
    }
    if (!written) {
      int err = errno;
      ::unlink(info.c_str());
      return fail(fmt::format("cannot write {}: {}", info.string(), os_error_text(err)));
    }
    if (::rename(item.c_str(), dest.c_str()) != 0) {
      int err = errno;
      ::unlink(info.c_str());
      return fail(os_error_text(err));
    }
    return {};
  }
  return fail("no free name in the Trash");
}

}  // namespace kyv::trash
