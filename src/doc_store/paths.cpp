#include "doc_store/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>

#include "core/utf8.h"
#include "doc_store/text_util.h"

namespace kyv::doc_store {

namespace fs = std::filesystem;
using namespace detail;

Result<void> refuse_nul(std::string_view path_or_name) {
  if (path_or_name.find('\0') != std::string_view::npos) return fail(kBadRelativePathText);
  return ok();
}

Result<void> ensure_relative_path_safe(std::string_view path) {
  if (path.empty()) return fail(kEmptyPathText);
  KYV_TRY_VOID(refuse_nul(path));
  fs::path p{std::string(path)};
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return fail(kBadRelativePathText);
  for (const auto& c : p)
    if (c == "..") return fail(kBadRelativePathText);
  return ok();
}

fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

namespace {
fs::path strip_trailing(fs::path p) {
  p = p.lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}
}  // namespace

Result<fs::path> resolve_links_fully(const fs::path& absolute) {
  constexpr int kMaxLinks = 40;
  std::deque<fs::path> todo;
  for (const auto& part : absolute.relative_path()) todo.push_back(part);
  fs::path current = absolute.root_path().empty() ? fs::path("/") : absolute.root_path();
  bool beyond_disk = false;  // a component is missing: nothing below it exists
  int links = 0;
  while (!todo.empty()) {
    fs::path part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      current = current.parent_path();
      struct stat st;
      beyond_disk = ::lstat(current.c_str(), &st) != 0;
      continue;
    }
    fs::path next = current / part;
    struct stat st;
    if (!beyond_disk && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fail(kTargetOutOfBoundsText);
      std::error_code ec;
      fs::path target = fs::read_symlink(next, ec);
      if (ec) return fail(kTargetOutOfBoundsText);
      const fs::path rest = target.relative_path();
      std::vector<fs::path> parts(rest.begin(), rest.end());
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (target.is_absolute()) current = "/";
      continue;
    }
    if (!beyond_disk && ::lstat(next.c_str(), &st) != 0) beyond_disk = true;
    current = std::move(next);
  }
  return current;
}

namespace {
// The path made absolute; nothing for a path that cannot be (an empty one).
std::optional<fs::path> absolute_of(const fs::path& p) {
  if (p.is_absolute()) return p;
  std::error_code ec;
  fs::path out = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  return out;
}

// Where the path finally leads (links followed); a path that cannot be made
// absolute leads nowhere inside anything.
Result<fs::path> resolve_fully(const fs::path& p) {
  auto absolute = absolute_of(p);
  if (!absolute) return fail(kBadRelativePathText);
  return resolve_links_fully(*absolute);
}

// The root where it finally leads; the root as given when that cannot be told.
fs::path real_root(const fs::path& root_n) {
  auto real = resolve_fully(root_n);
  return real ? *real : root_n;
}
}  // namespace

Result<void> ensure_leads_inside(const fs::path& root, const fs::path& p) {
  if (root.empty()) return fail(kTargetOutOfBoundsText);  // an empty root holds nothing
  KYV_TRY(auto real, resolve_fully(p));
  if (!path_is_under(real, real_root(strip_trailing(root)))) return fail(kTargetOutOfBoundsText);
  return ok();
}

Result<fs::path> resolve_in_root(const fs::path& root, std::string_view arg, RootItself root_itself) {
  KYV_TRY_VOID(refuse_nul(arg));
  // An empty root holds nothing: every path would pass the checks below.
  if (root.empty()) return fail(kTargetOutOfBoundsText);
  fs::path p{slashes(std::string(arg))};
  for (const auto& c : p)
    if (c == "..") return fail(kBadRelativePathText);
  const fs::path root_n = strip_trailing(root);
  const fs::path canon_root = real_root(root_n);
  fs::path full = strip_trailing(p.is_absolute() ? p : root / p);
  // A root reached through a link may be named by its real location too.
  const bool lexically_inside =
      path_is_under(full, root_n) || (p.is_absolute() && path_is_under(full, canon_root));
  if (!lexically_inside) return fail(kBadRelativePathText);
  if (root_itself == RootItself::Refused && (full == root_n || full == canon_root)) {
    return fail(kBadRelativePathText);
  }
  KYV_TRY(auto real, resolve_fully(full));
  if (!path_is_under(real, canon_root)) return fail(kTargetOutOfBoundsText);
  return full;
}

bool is_sidebar_supported_extension(std::string_view ext) {
  static const char* kExts[] = {"md",   "markdown", "txt",  "text", "pdf",  "doc", "docx", "docm",
                                "xls",  "xlsx",     "xlsm", "xlsb", "ppt",  "pptx", "pptm", "pps",
                                "ppsx", "odt",      "ods",  "odp",  "rtf",  "csv", "html", "htm",
                                "epub", "png",      "jpg",  "jpeg", "webp", "gif", "bmp",  "avif"};
  for (const char* e : kExts)
    if (ext == e) return true;
  return false;
}

bool is_indexable_extension(std::string_view ext) {
  static const char* kExts[] = {"md",  "markdown", "txt",  "text", "pdf",  "doc",  "docx", "docm", "xls",
                                "xlsx", "xlsm",    "xlsb", "ppt",  "pptx", "pptm", "pps",  "ppsx", "ppsm",
                                "pot", "odt",      "ods",  "odp",  "rtf",  "csv",  "epub", "html", "htm"};
  for (const char* e : kExts)
    if (ext == e) return true;
  return false;
}

bool is_discoverable_image_extension(std::string_view ext) {
  for (const char* e : {"png", "jpg", "jpeg", "gif", "bmp", "webp", "avif"})
    if (ext == e) return true;
  return false;
}

std::optional<std::string> extension_lowercase(const fs::path& p) {
  auto name = p.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!utf8::is_valid(ext)) return std::nullopt;
  std::string_view e = utf8::trim(ext);
  while (!e.empty() && e.front() == '.') e.remove_prefix(1);
  auto lower = unicode_lower(e);
  if (lower.empty()) return std::nullopt;
  return lower;
}

std::string library_base_storage_key(const fs::path& base) { return lossy(canonical_or_self(base)); }

bool library_watch_rel_is_high_churn_noise(std::string_view rel) {
  std::string_view last = rel;
  if (auto slash = rel.rfind('/'); slash != std::string_view::npos) last = rel.substr(slash + 1);
  if (utf8::is_valid(last) && last.size() >= 2 && last.starts_with("~$")) return true;
  static const char* kNoise[] = {".git",   "dist",        "venv",        "build",       ".venv",
                                 "target", ".pnpm-store", "__pycache__", "node_modules"};
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    auto comp = rel.substr(start, end - start);
    for (const char* n : kNoise)
      if (comp == n) return true;
    if (comp.size() >= 5 && comp.starts_with(".pnpm")) return true;
    start = end + 1;
  }
  return false;
}

bool should_skip_recent_scan_path(std::string_view rel) {
  if (rel == "KYV" || rel.starts_with("KYV/")) return true;
  return library_watch_rel_is_high_churn_noise(rel);
}

Result<void> upsert_library_recent_file(const AppHandle& app, const std::string& base_key, const std::string& rel,
                                        const std::string& name, uint64_t mtime_ms) {
  if (should_skip_recent_scan_path(rel)) return ok();
  auto ext = extension_lowercase(fs::path(rel));
  if (!ext || !is_indexable_extension(*ext)) return ok();
  KYV_TRY(auto conn, db_conn(app));
  KYV_TRY_VOID(conn.execute(
      "INSERT INTO library_recent_files (base_path, rel_path, name, mtime_ms) VALUES (?1, ?2, ?3, ?4)\n"
      "         ON CONFLICT(base_path, rel_path) DO UPDATE SET\n"
      "           name = excluded.name,\n"
      "           mtime_ms = excluded.mtime_ms",
      base_key, rel, name, mtime_ms));
  return ok();
}

uint64_t file_mtime_ms(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec / 1000000);
}

Result<void> touch_library_recent_file_at_full_path(const AppHandle& app, const fs::path& base, const fs::path& full) {
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) return ok();
  auto cbase = canonical_or_self(base);
  auto cfile = canonical_or_self(full);
  if (!path_is_under(cfile, cbase)) return ok();
  auto rel = slashes(lossy(cfile.lexically_relative(cbase).native()));
  if (should_skip_recent_scan_path(rel)) return ok();
  auto ext = extension_lowercase(fs::path(rel));
  if (!ext || !is_indexable_extension(*ext)) return ok();
  std::string name = lossy(cfile.filename().native());
  if (name.empty()) {
    auto slash = rel.rfind('/');
    name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  }
  return upsert_library_recent_file(app, library_base_storage_key(cbase), rel, name, file_mtime_ms(cfile));
}

}  // namespace kyv::doc_store
