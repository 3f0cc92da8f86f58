#include "app/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "doc_store/app_db.h"
#include "platform/shell.h"

namespace kyv::app {

namespace fs = std::filesystem;

Result<fs::path> resolve_app_data_dir(const platform::Shell& shell) {
  // The resolver only reads the shell's data directory.
  doc_store::AppHandle handle{const_cast<platform::Shell*>(&shell), nullptr};
  KYV_TRY(auto dir, doc_store::resolve_app_data_dir(handle));
  if (dir.empty()) return fail("cannot resolve the app data directory (no HOME or XDG_DATA_HOME)");
  return dir;
}

Result<void> ensure_private_dir(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a directory", p.string()));
      break;
    }
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(fmt::format("failed to create {}: {}", it->string(), std::strerror(errno)));
    }
    // The umask may only narrow the mode; make it exactly owner-only.
    ::chmod(it->c_str(), 0700);
  }
  return ok();
}

Result<void> write_private_file_atomic(const fs::path& path, std::string_view bytes) {
  auto failed = [&](const fs::path& p, int err) {
    return fail(fmt::format("failed to write {}: {}", p.string(), std::strerror(err)));
  };
  if (path.has_parent_path()) KYV_TRY_VOID(ensure_private_dir(path.parent_path()));
  fs::path tmp = path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());  // a stale or planted temporary file is never reused
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(tmp, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return failed(tmp, err);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return failed(tmp, err);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return failed(path, err);
  }
  return ok();
}

}  // namespace kyv::app
