#include "skills/file_ops.h"

#include <system_error>

#include "core/files.h"
#include "core/os_error.h"

namespace kyv::skills {

namespace fs = std::filesystem;

Result<void> create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec));
  return ok();
}

Result<std::string> read_bytes(const fs::path& path) { return files::read_file(path); }

Result<void> write_bytes(const fs::path& path, std::string_view bytes) {
  files::WriteOptions options;
  options.new_file_mode = 0644;
  return files::write_file_atomic(path, bytes, options);
}

bool same_file_bytes(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || size != bytes.size()) return false;
  auto current = files::read_file(path);
  return current && *current == bytes;
}

Result<void> remove_file_if_exists(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec));
  return ok();
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  auto status = fs::symlink_status(source, ec);
  if (ec) return fail(os_error_text(ec));
  if (fs::is_symlink(status)) return ok();
  if (fs::is_directory(status)) {
    KYV_TRY_VOID(create_dirs(dest));
    fs::directory_iterator it(source, ec), end;
    if (ec) return fail(os_error_text(ec));
    for (; it != end; it.increment(ec)) {
      if (ec) return fail(os_error_text(ec));
      KYV_TRY_VOID(copy_dir_recursive(it->path(), dest / it->path().filename()));
    }
    if (ec) return fail(os_error_text(ec));
    return ok();
  }
  if (!fs::is_regular_file(status)) return ok();  // sockets, fifos, devices: nothing to copy
  KYV_TRY(std::string bytes, read_bytes(source));
  return write_bytes(dest, bytes);
}

}  // namespace kyv::skills
