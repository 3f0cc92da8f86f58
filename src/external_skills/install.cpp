#include "external_skills/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "core/os_error.h"
#include "core/zip_reader.h"
#include "doc_store/paths.h"
#include "external_skills/packages.h"
#include "shell_os/capability_paths.h"

namespace kyv::external_skills {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;
constexpr const char* kNotPlainFileText = "无效的 zip: not a regular file";

Result<void> errno_failure() { return fail(os_error_text(errno)); }

// Creates `rel` below `top` one component at a time; an existing component
// must be a real folder, never a link.
Result<void> make_dirs_below(const fs::path& top, const fs::path& rel) {
  fs::path at = top;
  for (const auto& part : rel) {
    at /= part;
    if (::mkdir(at.c_str(), kDirMode) == 0) continue;
    if (errno != EEXIST) return errno_failure();
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return errno_failure();
    if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  }
  return {};
}

Result<void> make_top(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

class OutFile {
 public:
  // Replaces an existing file; a link in the last place is refused.
  Result<void> open(const fs::path& p) {
    fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd_ < 0) return errno_failure();
    if (::fchmod(fd_, kFileMode) != 0) return errno_failure();
    return {};
  }
  Result<void> write(std::string_view piece) {
    while (!piece.empty()) {
      ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_failure();
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  Result<void> close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errno_failure();
    return {};
  }
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

zip::Limits limits_of(ZipCaps caps) { return {caps.max_entries, UINT64_MAX, caps.max_total_bytes}; }

std::string cap_text(const std::string& reader_text, ZipCaps caps) {
  if (reader_text == zip::too_many_entries_text(caps.max_entries))
    return fmt::format("无效的 zip: more than {} entries", caps.max_entries);
  if (reader_text == zip::total_too_large_text(caps.max_total_bytes))
    return fmt::format("无效的 zip: uncompressed size exceeds {} bytes", caps.max_total_bytes);
  return reader_text;
}

Result<void> extract(Result<zip::Reader> opened, const fs::path& dest, ZipCaps caps) {
  if (!opened) {
    const std::string text = cap_text(opened.error(), caps);
    return fail(text.starts_with("无效的 zip: ") ? text : "无效的 zip: " + text);
  }
  zip::Reader& reader = *opened;
  KYV_TRY_VOID(make_top(dest));
  const auto& names = reader.names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    auto rel = contained_member_path(name);
    if (!rel || reader.is_link(i)) continue;
    const fs::path target = dest / *rel;
    KYV_TRY_VOID(doc_store::ensure_leads_inside(dest, target));
    if (name.ends_with('/')) {
      KYV_TRY_VOID(make_dirs_below(dest, *rel));
      continue;
    }
    KYV_TRY_VOID(make_dirs_below(dest, rel->parent_path()));
    OutFile out;
    KYV_TRY_VOID(out.open(target));
    auto streamed = reader.stream(i, [&](std::string_view piece) { return out.write(piece); });
    if (!streamed) return fail(cap_text(streamed.error(), caps));
    KYV_TRY_VOID(out.close());
  }
  return {};
}

std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::optional<fs::path> contained_member_path(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  fs::path rel;
  for (auto part : parts) rel /= fs::path(std::string(part));
  return rel;
}

Result<void> extract_zip_to_dir(std::string_view bytes, const fs::path& dest, ZipCaps caps) {
  return extract(zip::Reader::open(bytes, limits_of(caps)), dest, caps);
}

Result<void> extract_zip_file_to_dir(const fs::path& zip, const fs::path& dest, ZipCaps caps) {
  return extract(zip::Reader::open_file(zip.string(), limits_of(caps)), dest, caps);
}

namespace {

// Makes `to` a folder (missing parents too) unless it already is one; a file
// or link in its place is refused.
Result<void> make_copy_folder(const fs::path& to) {
  if (::mkdir(to.c_str(), kDirMode) != 0) {
    if (errno == ENAMETOOLONG) return errno_failure();
    if (errno != EEXIST) {
      std::error_code ec;
      fs::create_directories(to, ec);
      if (ec) return fail(os_error_text(ec));
    }
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) != 0) return errno_failure();
    if (!S_ISDIR(existing.st_mode)) return fail(os_error_text(ENOTDIR));
  }
  return {};
}

// Copies one plain file through the shared buffer; anything else standing at
// `from` by now (a pipe swapped in) is refused without blocking.
Result<void> copy_plain_file(const fs::path& from, const fs::path& to, std::vector<char>& buffer) {
  files::Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return errno_failure();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno_failure();
  if (!S_ISREG(st.st_mode)) return {};
  OutFile out;
  KYV_TRY_VOID(out.open(to));
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_failure();
    if (n == 0) break;
    KYV_TRY_VOID(out.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
  return out.close();
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  // An explicit list of folders still to copy and one buffer: the depth of
  // the tree (an archive may nest thousands of folders) never reaches the
  // thread's stack. A path beyond PATH_MAX fails as the system says.
  std::vector<char> buffer(65536);
  std::vector<std::pair<fs::path, fs::path>> pending{{from, to}};
  while (!pending.empty()) {
    auto [src, dst] = std::move(pending.back());
    pending.pop_back();
    if (src.native().size() >= PATH_MAX || dst.native().size() >= PATH_MAX) return fail(os_error_text(ENAMETOOLONG));
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return errno_failure();
    if (S_ISREG(st.st_mode)) {
      KYV_TRY_VOID(copy_plain_file(src, dst, buffer));
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;  // links, pipes, sockets, devices
    KYV_TRY_VOID(make_copy_folder(dst));
    std::error_code ec;
    fs::directory_iterator it(src, ec), end;
    if (ec) return fail(os_error_text(ec));
    for (; it != end; it.increment(ec)) {
      const fs::path name = it->path().filename();
      pending.emplace_back(it->path(), dst / name);
    }
    if (ec) return fail(os_error_text(ec));
  }
  return {};
}

Result<std::vector<ExternalSkillEntry>> install_skill_from_zip(const AppHandle& app, const fs::path& zip_path,
                                                               ZipCaps caps) {
  // Two installations in one second would share one extraction folder.
  std::lock_guard serial(install_mutex());
  KYV_TRY(Path root, ensure_skills_dir(app));
  KYV_TRY_VOID(doc_store::refuse_nul(zip_path.native()));
  struct stat st {};
  if (zip_path.empty() || ::stat(zip_path.c_str(), &st) != 0) return fail("文件不存在");
  // A pipe or device would block the open below while the lock is held,
  // and every later installation with it.
  if (!S_ISREG(st.st_mode)) return fail(kNotPlainFileText);
  KYV_TRY(Path data, capabilities::paths::app_data(*app.shell));
  const Path tmp = data / "external_skills_tmp" / fmt::format("zip_{}", now_ts());
  std::error_code ec;
  fs::remove_all(tmp, ec);
  // Removed however the call ends, so a refused archive leaves no partial
  // extraction (up to the size cap) behind.
  struct RemoveAfter {
    const Path& dir;
    ~RemoveAfter() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } remove_after{tmp};
  {
    files::Fd fd(::open(zip_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error_text(errno));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return fail(kNotPlainFileText);
  }
  KYV_TRY_VOID(extract_zip_file_to_dir(zip_path, tmp, caps));

  auto lock = registry_lock();
  KYV_TRY(ExternalSkillsFile file, load_config(app));
  std::vector<ExternalSkillEntry> installed;
  for (const auto& [found, folder_name] : scan_skill_dirs(tmp)) {
    const std::string directory = sanitize_directory_name(folder_name);
    if (directory.empty()) continue;
    const bool registered = std::any_of(file.skills.begin(), file.skills.end(),
                                        [&](const auto& e) { return e.directory == directory; });
    if (registered) continue;
    const Path target = root / directory;
    fs::remove_all(target, ec);
    KYV_TRY_VOID(copy_dir_recursive(found, target));
    ExternalSkillEntry entry;
    entry.id = "local:" + directory;
    auto manifest = parse_skill_manifest(target);
    entry.name = manifest ? manifest->name : directory;
    entry.description = manifest ? manifest->description : std::string();
    entry.directory = directory;
    entry.source.kind = SourceKind::Zip;
    entry.enabled = true;
    entry.installed_at = entry.updated_at = now_ts();
    auto hash = compute_content_hash(target);
    if (hash) entry.content_hash = *hash;
    file.skills.push_back(entry);
    installed.push_back(std::move(entry));
  }
  if (!installed.empty()) KYV_TRY_VOID(save_config(app, file));
  return installed;
}

}  // namespace kyv::external_skills
