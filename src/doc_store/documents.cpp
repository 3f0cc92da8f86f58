#include "doc_store/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "core/files.h"
#include "core/utf8.h"
#include "core/encoding.h"
#include "core/log.h"
#include "doc_store/hooks.h"
#include "doc_store/library_root.h"
#include "doc_store/paths.h"
#include "doc_store/system_vault.h"
#include "doc_store/text_util.h"
#include "trash/trash.h"

namespace kyv::doc_store {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr uint64_t kDerivedReadLimit = 125829120;  // 120 MiB
// A read answers at most what the transport carries in one answer.
constexpr uint64_t kReadAnswerLimit = 192ull << 20;

// Runs `body` with a copy of the library root. The lock guards the root's
// value only: reads, conversions and walks run without it, so a slow or
// blocking file never stalls the commands that only ask for the root.
template <class F>
auto with_root(AppState& state, F&& body) -> decltype(body(std::declval<const fs::path&>())) {
  std::optional<fs::path> root;
  {
    std::lock_guard lock(state.library_path_mu);
    root = state.library_path;
  }
  if (!root) return fail(kNoLibraryText);
  return body(*root);
}

bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool has_metadata(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

Result<void> create_dirs(const fs::path& dir) {
  if (dir.empty()) return ok();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec && !is_dir(dir)) return fail(os_error_text(ec));
  return ok();
}

// Reads a regular file whole. A special file (a FIFO, a device) is refused
// like a missing one: opening does not wait for a writer, and reading never
// runs without end.
Result<std::string> read_whole(const fs::path& p) {
  using Outcome = files::RegularFileRead::Outcome;
  auto r = files::read_regular_file(p, kReadAnswerLimit);
  switch (r.outcome) {
    case Outcome::Read:
      return std::move(r.bytes);
    case Outcome::StatFailed:
    case Outcome::NotRegular:
      return fail("文件不存在");
    case Outcome::TooLarge:
      return fail(fmt::format("文件过大: {} 字节", r.size));
    case Outcome::OpenFailed:
    case Outcome::ReadFailed:
      break;
  }
  return fail(os_error_text(r.error));
}

Result<std::string> read_utf8(const fs::path& p) {
  KYV_TRY(auto bytes, read_whole(p));
  if (!utf8::is_valid(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

// The side file of a document's full path.
fs::path sidecar_of(const fs::path& full, const fs::path& root) {
  fs::path parent = full.has_parent_path() ? full.parent_path() : root;
  std::string name = full.filename().native();
  if (name.empty() || name == "..") name = "doc";
  return parent / ("." + name + ".comments.json");
}

// Makes the comments of `from` follow the document to `to`: the side file
// moves (replacing a stale one at the target), or a stale target side file
// goes when the source had none.
void move_sidecar(const fs::path& from_doc, const fs::path& to_doc) {
  auto from = sidecar_of(from_doc, from_doc.parent_path());
  auto to = sidecar_of(to_doc, to_doc.parent_path());
  std::error_code ec;
  if (exists_no_follow(from)) {
    fs::rename(from, to, ec);
    // Across volumes a link is not copied: its bytes may live anywhere.
    if (ec && !fs::is_symlink(from)) {
      // Across volumes: copy, then remove.
      ec.clear();
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (!ec) fs::remove(from, ec);
    }
  } else if (exists_no_follow(to)) {
    fs::remove(to, ec);
  }
  if (ec) log::linef("doc_store", "comment side file not moved ({} -> {}): {}", lossy(from), lossy(to), ec.message());
}

std::vector<DocItem> sorted_listing(std::vector<DocItem> items) {
  std::stable_sort(items.begin(), items.end(), [](const DocItem& a, const DocItem& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return unicode_lower(a.name) < unicode_lower(b.name);
  });
  return items;
}

Result<std::vector<DocItem>> list_folder(const fs::path& base, const fs::path& folder) {
  std::vector<DocItem> items;
  if (!has_metadata(folder)) return items;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(os_error_text(ec));
  const fs::path base_n = base.lexically_normal();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = it->path();
    std::string name = lossy(entry.filename().native());
    if (name.starts_with(".")) continue;
    bool dir = is_dir(entry);
    if (!dir) {
      auto ext = entry.extension().native();
      if (!ext.empty()) ext.erase(0, 1);
      if (!utf8::is_valid(ext)) ext.clear();
      if (!is_sidebar_supported_extension(unicode_lower(ext))) continue;
    }
    auto full_n = entry.lexically_normal();
    if (!path_is_under(full_n, base_n)) continue;
    auto rel = slashes(lossy(full_n.lexically_relative(base_n).native()));
    if (rel == "KYV/derived" || rel.starts_with("KYV/derived/")) continue;
    items.push_back({rel, name, dir});
  }
  return sorted_listing(std::move(items));
}

// Writes one document: folders, Markdown normalisation, atomic replace.
Result<void> write_text_file(const fs::path& full, const std::string& content) {
  KYV_TRY_VOID(create_dirs(full.parent_path()));
  auto text = maybe_normalize_markdown_for_disk(full, content);
  return write_document_atomic(full, text);
}

}  // namespace

Json to_json(const DocItem& item) {
  return Json{{"path", item.path}, {"name", item.name}, {"is_dir", item.is_dir}};
}

Json to_json(const std::vector<DocItem>& items) {
  Json out = Json::array();
  for (const auto& it : items) out.push_back(to_json(it));
  return out;
}

std::optional<uint64_t> document_file_metadata_for_full_path(const fs::path& full) {
  struct stat st;
  if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return file_mtime_ms(full);
}

Json metadata_json(const std::optional<uint64_t>& mtime_ms) {
  if (!mtime_ms) return nullptr;
  return Json{{"mtime_ms", *mtime_ms}};
}

Result<void> write_document_atomic(const fs::path& target, std::string_view bytes) {
  files::WriteOptions options;
  options.temp_name = files::TempName::HiddenUnique;
  options.write_through_links = true;
  options.create_parent_folders = false;
  options.os_error_number = true;
  return files::write_file_atomic(target, bytes, options);
}

std::string maybe_normalize_markdown_for_disk(const fs::path& target, std::string text) {
  auto name = target.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return text;
  auto ext = name.substr(dot + 1);
  if (!utf8::is_valid(ext)) return text;
  auto lower = utf8::to_ascii_lower(ext);
  if (lower != "md" && lower != "markdown") return text;
  auto normalize = hooks().normalize_markdown_for_disk;
  if (!normalize) return text;
  return normalize(text);
}

bool rel_uses_derived_pipeline(std::string_view rel) {
  if (auto installed = hooks().rel_uses_derived_pipeline) return installed(rel);
  std::string r = slashes(std::string(rel));
  if (r == "KYV/derived" || r.starts_with("KYV/derived/")) return false;
  auto ext = extension_lowercase(fs::path(r));
  if (!ext) return false;
  static const char* kExts[] = {"doc",  "docx", "docm", "xls", "xlsx", "xlsm", "xlsb", "ppt", "pptx", "pptm",
                                "pps",  "ppsx", "ppsm", "pot", "odt",  "ods",  "odp",  "rtf", "csv",  "pdf",
                                "epub", "html", "htm",  "mp3", "m4a",  "wav",  "aac",  "ogg", "mp4",  "mov",
                                "mkv",  "avi",  "flac", "opus", "webm"};
  for (const char* e : kExts)
    if (*ext == e) return true;
  return false;
}

// ---- listing ----------------------------------------------------------------

Result<std::vector<DocItem>> document_list(AppState& state, const std::optional<std::string>& dir) {
  return with_root(state, [&](const fs::path& root) -> Result<std::vector<DocItem>> {
    fs::path folder = root;
    if (dir) {
      KYV_TRY(auto resolved, resolve_in_root(root, *dir, RootItself::Allowed));
      folder = resolved;
    }
    return list_folder(root, folder);
  });
}

Result<std::vector<DocItem>> document_list_at_base(const std::string& base, const std::optional<std::string>& dir) {
  KYV_TRY_VOID(refuse_nul(base));
  if (dir) KYV_TRY_VOID(refuse_nul(*dir));
  if (!is_dir(base)) return fail("路径不是目录");
  fs::path folder = base;
  if (dir) folder = fs::path(*dir).is_absolute() ? fs::path(*dir) : fs::path(base) / *dir;
  return list_folder(base, folder);
}

// ---- reading ----------------------------------------------------------------

Result<std::string> document_read(AppState& state, const std::string& path) {
  return with_root(state, [&](const fs::path& root) -> Result<std::string> {
    KYV_TRY(auto full, resolve_in_root(root, path, RootItself::Allowed));
    struct stat st;
    if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return fail("文件不存在");
    if (!rel_uses_derived_pipeline(path)) return read_utf8(full);
    auto size = static_cast<uint64_t>(st.st_size);
    if (size > kDerivedReadLimit) {
      uint64_t mib = (size + (1 << 20) - 1) >> 20;
      return fail(fmt::format("文件过大（约 {} MB），超过读取默认上限 {} MB；请分割或缩小后再试。", mib, 120));
    }
    auto derive = hooks().ensure_derived_markdown_body;
    if (!derive) return fail(kConversionUnavailableText);
    return derive(root, path);
  });
}

Result<std::string> document_read_absolute(const std::string& path) {
  KYV_TRY_VOID(refuse_nul(path));
  fs::path p(path);
  if (!p.is_absolute()) return fail("需要绝对路径");
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return fail("文件不存在");
  return read_utf8(p);
}

// ---- writing ----------------------------------------------------------------

Result<void> document_write(const AppHandle& app, AppState& state, const std::string& path,
                            const std::string& content) {
  return with_root(state, [&](const fs::path& root) -> Result<void> {
    KYV_TRY(auto full, resolve_in_root(root, path, RootItself::Refused));
    KYV_TRY_VOID(write_text_file(full, content));
    (void)touch_library_recent_file_at_full_path(app, root, full);
    return ok();
  });
}

Result<void> document_write_at_base(const AppHandle& app, const std::string& base, const std::string& path,
                                    const std::string& content) {
  KYV_TRY_VOID(ensure_relative_path_safe(path));
  KYV_TRY_VOID(refuse_nul(base));
  if (!is_dir(base)) return fail("无效的库根路径");
  fs::path target = fs::path(base) / path;
  std::error_code ec;
  auto canon_base = fs::canonical(base, ec);
  if (ec) return fail(os_error_text(ec));
  if (!target.has_parent_path()) return fail("无效目标路径");
  KYV_TRY_VOID(create_dirs(target.parent_path()));
  auto canon_parent = fs::canonical(target.parent_path(), ec);
  if (ec) return fail(os_error_text(ec));
  if (!path_is_under(canon_parent, canon_base)) return fail(kTargetOutOfBoundsText);
  // A link at the target itself must not carry the write outside the base.
  if (!path_is_under(fs::weakly_canonical(files::follow_links(target), ec), canon_base)) return fail(kTargetOutOfBoundsText);
  KYV_TRY_VOID(write_document_atomic(target, maybe_normalize_markdown_for_disk(target, content)));
  (void)touch_library_recent_file_at_full_path(app, base, target);
  return ok();
}

Result<void> document_write_absolute(const AppHandle& app, const std::string& path, const std::string& content) {
  KYV_TRY_VOID(refuse_nul(path));
  fs::path p(path);
  if (!p.is_absolute()) return fail("需要绝对路径");
  KYV_TRY_VOID(write_text_file(p, content));
  auto schedule = hooks().schedule_index_after_write;
  if (schedule) {
    auto root = system_vault::system_library_root(app);
    if (root && path_is_under(p.lexically_normal(), root->lexically_normal())) schedule(app, p);
  }
  return ok();
}

Result<void> document_create_dir(AppState& state, const std::string& path) {
  return with_root(state, [&](const fs::path& root) -> Result<void> {
    KYV_TRY(auto full, resolve_in_root(root, path, RootItself::Allowed));
    return create_dirs(full);
  });
}

// ---- rename, copy, delete, move ---------------------------------------------

Result<void> document_rename(AppState& state, const std::string& old_path, const std::string& new_path) {
  return with_root(state, [&](const fs::path& root) -> Result<void> {
    KYV_TRY(auto source, resolve_in_root(root, old_path, RootItself::Refused));
    KYV_TRY(auto target, resolve_in_root(root, new_path, RootItself::Refused));
    if (!has_metadata(source)) return fail("源路径不存在");
    KYV_TRY_VOID(create_dirs(target.parent_path()));
    bool was_dir = is_dir(source);
    if (::rename(source.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
    if (!was_dir && source != target) move_sidecar(source, target);
    return ok();
  });
}

namespace {
// A link met inside a copied tree: recreated as the same link when it leads
// inside the roots from both places; skipped (and logged) otherwise.
Result<void> copy_inner_link(const fs::path& from, const fs::path& to, const fs::path& source_root,
                             const fs::path& target_root) {
  if (!ensure_leads_inside(source_root, from)) {
    log::linef("doc_store", "link left out of the copy (leads outside the library): {}", lossy(from));
    return ok();
  }
  KYV_TRY_VOID(create_dirs(to.parent_path()));
  std::error_code ec;
  fs::copy_symlink(from, to, ec);
  if (ec) return fail(os_error_text(ec));
  if (!ensure_leads_inside(target_root, to)) {
    fs::remove(to, ec);
    log::linef("doc_store", "link left out of the copy (would lead outside the library): {}", lossy(from));
  }
  return ok();
}
}  // namespace

Result<void> copy_path_recursive(const fs::path& source, const fs::path& target, const fs::path& source_root,
                                 const fs::path& target_root) {
  // A folder copied into itself (or onto itself) would meet its own growing
  // copy while it walks: refuse before anything is created.
  if (is_dir(source)) {
    std::error_code src_ec, dst_ec;
    auto canon_source = fs::canonical(source, src_ec);
    auto canon_target = fs::weakly_canonical(target, dst_ec);
    if (!src_ec && !dst_ec && path_is_under(canon_target, canon_source)) return fail(kCopyIntoItselfText);
  }
  bool top = true;  // the named source itself was checked by the caller
  std::function<Result<void>(const fs::path&, const fs::path&)> copy = [&](const fs::path& from,
                                                                         const fs::path& to) -> Result<void> {
    struct stat st;
    if (!std::exchange(top, false)) {
      if (::lstat(from.c_str(), &st) != 0) return fail(os_error_text(errno));
      if (S_ISLNK(st.st_mode)) return copy_inner_link(from, to, source_root, target_root);
    }
    if (::stat(from.c_str(), &st) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) {
      KYV_TRY_VOID(create_dirs(to));
      std::error_code ec;
      fs::directory_iterator it(from, ec);
      if (ec) return fail(os_error_text(ec));
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(os_error_text(ec));
        KYV_TRY_VOID(copy(it->path(), to / it->path().filename()));
      }
      if (ec) return fail(os_error_text(ec));
      return ok();
    }
    KYV_TRY_VOID(create_dirs(to.parent_path()));
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(os_error_text(ec));
    fs::permissions(to, static_cast<fs::perms>(st.st_mode & 07777), ec);
    if (ec) return fail(os_error_text(ec));
    return ok();
  };
  return copy(source, target);
}

Result<void> document_copy(AppState& state, const std::string& path, const std::string& new_path) {
  return with_root(state, [&](const fs::path& root) -> Result<void> {
    KYV_TRY(auto source, resolve_in_root(root, path, RootItself::Refused));
    KYV_TRY(auto target, resolve_in_root(root, new_path, RootItself::Refused));
    if (!has_metadata(source)) return fail("源路径不存在");
    if (exists_no_follow(target)) return fail("目标路径已存在");
    return copy_path_recursive(source, target, root, root);
  });
}

namespace {
std::string system_space_candidate(std::string_view trimmed) {
  std::string_view s = trimmed;
  while (true) {
    if (s.starts_with("/")) s.remove_prefix(1);
    else if (s.starts_with("./")) s.remove_prefix(2);
    else break;
  }
  return std::string(s);
}

bool names_system_space(std::string_view s) {
  return s.starts_with("system-library/") || starts_with_ci_ascii(s, "aigc/writes/") ||
         starts_with_ci_ascii(s, "vault/ai-writes/");
}

Result<void> trash_item(const fs::path& p) {
  auto r = trash::move_to_trash(p);
  if (!r) return fail(fmt::format("移到系统废纸篓失败: {}", r.error()));
  return ok();
}
}  // namespace

Result<void> document_delete(const AppHandle& app, AppState& state, const std::string& path) {
  KYV_TRY_VOID(refuse_nul(path));
  std::string trimmed(utf8::trim(path));
  auto system_path = system_space_candidate(trimmed);
  if (names_system_space(system_path)) {
    auto file = system_vault::resolve_system_library_file_path(app, system_path);
    if (!file) file = system_vault::resolve_aigc_writes_file_path(app, system_path);
    if (file) {
      if (auto remove_index = hooks().remove_index_after_delete) remove_index(app, *file);
      return trash_item(*file);
    }
  }
  return with_root(state, [&](const fs::path& root) -> Result<void> {
    KYV_TRY(auto full, resolve_in_root(root, trimmed, RootItself::Refused));
    if (!exists_no_follow(full)) return ok();
    bool was_dir = is_dir(full);
    KYV_TRY_VOID(trash_item(full));
    if (!was_dir) {
      auto side = sidecar_of(full, root);
      if (exists_no_follow(side)) {
        auto r = trash::move_to_trash(side);
        if (!r) log::linef("doc_store", "comment side file not removed ({}): {}", lossy(side), r.error());
      }
    }
    return ok();
  });
}

Result<void> document_move_between_library_roots(const std::string& source_root, const std::string& source_relative,
                                                 const std::string& dest_root, const std::string& dest_relative) {
  KYV_TRY_VOID(ensure_relative_path_safe(source_relative));
  KYV_TRY_VOID(ensure_relative_path_safe(dest_relative));
  KYV_TRY_VOID(refuse_nul(source_root));
  KYV_TRY_VOID(refuse_nul(dest_root));
  if (!is_dir(source_root) || !is_dir(dest_root)) return fail("无效的库根路径");
  fs::path source = fs::path(source_root) / source_relative;
  fs::path target = fs::path(dest_root) / dest_relative;
  std::error_code ec;
  auto canon_src_root = fs::canonical(source_root, ec);
  if (ec) return fail(os_error_text(ec));
  auto canon_src = fs::canonical(source, ec);
  if (ec) return fail("源路径不存在");
  if (!path_is_under(canon_src, canon_src_root)) return fail("源路径越界");
  auto canon_dst_root = fs::canonical(dest_root, ec);
  if (ec) return fail(os_error_text(ec));
  if (!target.has_parent_path()) return fail("无效目标路径");
  KYV_TRY_VOID(create_dirs(target.parent_path()));
  auto canon_parent = fs::canonical(target.parent_path(), ec);
  if (ec) return fail(os_error_text(ec));
  if (!path_is_under(canon_parent, canon_dst_root)) return fail(kTargetOutOfBoundsText);
  if (has_metadata(target)) return fail("目标已存在");
  bool was_dir = is_dir(source);
  if (::rename(source.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (err != EXDEV) return fail(os_error_text(err));
    KYV_TRY_VOID(copy_path_recursive(source, target, source_root, dest_root));
    if (was_dir) fs::remove_all(source, ec);
    else fs::remove(source, ec);
    if (ec) return fail(os_error_text(ec));
  }
  if (!was_dir) move_sidecar(source, target);
  return ok();
}

// ---- metadata and bytes -----------------------------------------------------

Result<std::optional<uint64_t>> document_file_metadata(AppState& state, const std::string& path) {
  return with_root(state, [&](const fs::path& root) -> Result<std::optional<uint64_t>> {
    KYV_TRY(auto full, resolve_in_root(root, path, RootItself::Allowed));
    return document_file_metadata_for_full_path(full);
  });
}

Result<std::optional<uint64_t>> document_file_metadata_at_base(const std::string& base, const std::string& path) {
  KYV_TRY_VOID(ensure_relative_path_safe(path));
  KYV_TRY_VOID(refuse_nul(base));
  if (!is_dir(base)) return fail("无效的库根路径");
  return document_file_metadata_for_full_path(fs::path(base) / path);
}

Result<std::optional<uint64_t>> document_file_metadata_absolute(const std::string& path) {
  KYV_TRY_VOID(refuse_nul(path));
  if (!fs::path(path).is_absolute()) return fail("需要绝对路径");
  return document_file_metadata_for_full_path(path);
}

Result<std::string> read_file_base64(const std::string& path) {
  KYV_TRY_VOID(refuse_nul(path));
  KYV_TRY(auto bytes, read_whole(path));
  return encoding::base64_encode(bytes);
}

Result<void> write_file_base64(const std::string& path, const std::string& base64_content) {
  KYV_TRY_VOID(refuse_nul(path));
  KYV_TRY(auto bytes, encoding::base64_decode(base64_content));
  return write_document_atomic(path, bytes);
}

// ---- open-path resolution ---------------------------------------------------

std::optional<std::string> resolve_session_artifact_open_path(const AppHandle& app, std::string_view path) {
  auto t = utf8::trim(path);
  if (t.empty()) return std::nullopt;
  auto as_text = [](const fs::path& p) { return std::optional<std::string>(lossy(p)); };
  if (t.starts_with("vault/") || t.starts_with("/vault/")) {
    if (auto p = system_vault::resolve_vault_file_path(app, t)) return as_text(*p);
  }
  if (auto p = system_vault::resolve_system_library_file_path(app, t)) return as_text(*p);
  if (auto p = system_vault::resolve_aigc_writes_file_path(app, t)) return as_text(*p);
  if (auto dir = system_vault::resolve_system_library_dir_path(app, t); dir && is_dir(*dir)) {
    if (system_vault::strip_system_library_prefix(t)) return as_text(*dir);
  }
  fs::path abs{std::string(t)};
  std::error_code ec;
  if (abs.is_absolute() && fs::is_regular_file(abs, ec)) return as_text(abs);
  if (auto state = app_state(app)) {
    std::optional<fs::path> root;
    {
      std::lock_guard lock(state->library_path_mu);
      root = state->library_path;
    }
    if (root) {
      std::string_view rel = t;
      while (true) {
        if (rel.starts_with("/")) rel.remove_prefix(1);
        else if (rel.starts_with("./")) rel.remove_prefix(2);
        else break;
      }
      auto p = system_vault::normalize_under_root(fs::absolute(*root, ec).lexically_normal(), rel);
      if (p && fs::is_regular_file(*p, ec)) return as_text(*p);
    }
  }
  return std::nullopt;
}

std::optional<std::string> resolve_file_open_path(const AppHandle& app, const std::string& path,
                                                  const std::optional<std::string>& session_id) {
  auto t = utf8::trim(path);
  if (t.empty()) return std::nullopt;
  if (auto found = resolve_session_artifact_open_path(app, t)) return found;
  if (session_id) {
    auto sid = utf8::trim(*session_id);
    if (!sid.empty() && t.find('/') == std::string_view::npos && t.find('\\') == std::string_view::npos) {
      return resolve_session_artifact_open_path(app, fmt::format("vault/ai-writes/{}/{}", sid, t));
    }
  }
  return std::nullopt;
}

Json get_supported_file_extensions() {
  return Json{{"sidebar", {"md",   "markdown", "txt",  "text", "pdf",  "doc",  "docx", "docm",
                           "xls",  "xlsx",     "xlsm", "xlsb", "ppt",  "pptx", "pptm", "pps",
                           "ppsx", "odt",      "ods",  "odp",  "rtf",  "csv",  "html", "htm",
                           "epub", "png",      "jpg",  "jpeg", "webp", "gif",  "bmp",  "avif"}},
              {"indexable", {"md",  "markdown", "txt",  "text", "pdf",  "doc",  "docx", "docm", "xls",
                             "xlsx", "xlsm",    "xlsb", "ppt",  "pptx", "pptm", "pps",  "ppsx", "ppsm",
                             "pot", "odt",      "ods",  "odp",  "rtf",  "csv",  "epub", "html", "htm"}}};
}

// ---- comments ---------------------------------------------------------------

fs::path comments_sidecar_path(const fs::path& root, const std::string& rel) {
  return sidecar_of(root / rel, root);
}

Result<std::string> comments_read(AppState& state, const std::string& path) {
  return with_root(state, [&](const fs::path& root) -> Result<std::string> {
    KYV_TRY(auto full, resolve_in_root(root, path, RootItself::Refused));
    auto side = sidecar_of(full, root);
    KYV_TRY_VOID(ensure_leads_inside(root, side));
    if (!has_metadata(side)) return std::string("[]");
    return read_utf8(side);
  });
}

Result<void> comments_write(AppState& state, const std::string& path, const std::string& content) {
  return with_root(state, [&](const fs::path& root) -> Result<void> {
    KYV_TRY(auto full, resolve_in_root(root, path, RootItself::Refused));
    auto side = sidecar_of(full, root);
    KYV_TRY_VOID(ensure_leads_inside(root, side));
    KYV_TRY_VOID(create_dirs(side.parent_path()));
    return write_document_atomic(side, content);
  });
}

}  // namespace kyv::doc_store
