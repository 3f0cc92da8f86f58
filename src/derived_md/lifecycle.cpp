// The life of a derived file: derive on demand, reuse while fresh, re-derive
// on request, invalidate, purge orphans. One lock per derived file.
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/files.h"
#include "core/os_error.h"
#include "derived_md/derived_md.h"
#include "derived_md/engines.h"
#include "doc_store/paths.h"

namespace kyv::derived_md {

namespace {

constexpr const char* kInsideDerivedTree = "不能为 KYV/derived 下的路径再派生";
constexpr const char* kNoSource = "源文件不存在";

struct KeyLock {
  std::mutex mu;
  bool poisoned = false;  // guarded by mu
};

// Keyed by the lexically normal derived file path: one derived file, one
// lock, however the root or the rel was spelled.
std::shared_ptr<KeyLock> derive_path_lock(const fs::path& derived_md) {
  static std::mutex table_mu;
  static std::map<std::string, std::shared_ptr<KeyLock>> table;  // guarded by table_mu
  std::string key = derived_md.lexically_normal().string();
  std::lock_guard lock(table_mu);
  auto& slot = table[key];
  if (!slot) slot = std::make_shared<KeyLock>();
  return slot;
}

// Holds a key's lock; a conversion that throws while it is held poisons the
// key for the rest of the process.
class HeldLock {
 public:
  explicit HeldLock(std::shared_ptr<KeyLock> lock) : lock_(std::move(lock)), guard_(lock_->mu) {}
  ~HeldLock() {
    if (std::uncaught_exceptions() > exceptions_) lock_->poisoned = true;
  }
  bool poisoned() const { return lock_->poisoned; }

 private:
  std::shared_ptr<KeyLock> lock_;
  std::unique_lock<std::mutex> guard_;
  int exceptions_ = std::uncaught_exceptions();
};

bool is_plain_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string derived_rel_of(const fs::path& root, const fs::path& md) {
  std::string rel = md.lexically_relative(root).string();
  for (char& c : rel)
    if (c == '\\') c = '/';
  return rel;
}

// The derived file's rel, refused when a link inside KYV/derived would put
// any written file (the Markdown, its sidecar, the media) outside the root.
Result<std::string> contained_derived_rel(const fs::path& root, const fs::path& md) {
  std::string rel = derived_rel_of(root, md);
  KYV_TRY_VOID(doc_store::resolve_in_root(root, rel, doc_store::RootItself::Refused));
  KYV_TRY_VOID(ensure_derived_outputs_inside(root, md));
  return rel;
}

// Steps shared by ensure_derived and force_rederive after a conversion.
Result<EnsureDerivedResult> write_outputs(const fs::path& root, const fs::path& md, const std::string& n,
                                          const SourceFingerprint& fp, Conversion conversion) {
  std::error_code ec;
  fs::create_directories(md.parent_path(), ec);
  if (ec) return fail(os_error_text(ec));
  // Checked again now that the conversion is done: a link planted meanwhile
  // is refused, and the writer never follows one in the file's own place.
  KYV_TRY_VOID(ensure_derived_outputs_inside(root, md));
  KYV_TRY_VOID(files::write_file_in_place(md, conversion.markdown));
  DerivedSidecarMeta meta;
  meta.source_rel_path = n;
  meta.source_mtime_ms = fp.mtime_ms;
  meta.source_size = fp.size;
  meta.source_hash_short = fp.hash_short;
  meta.converter_kind = conversion.kind;
  meta.converter_version = conversion.version;
  meta.generated_at_ms = now_ms();
  meta.note = conversion.note;
  meta.derive_env_fingerprint = current_derive_env_fingerprint();
  KYV_TRY_VOID(files::write_file_in_place(derived_sidecar_path(md), sidecar_text(meta)));
  return EnsureDerivedResult{md, std::move(conversion.kind), std::move(conversion.note)};
}

// Steps 1-2 of both derivations, with the refusal of paths that leave the root.
Result<std::pair<std::string, fs::path>> checked_source(const fs::path& root, std::string_view rel, bool pipeline_only) {
  std::string n = normalize_rel_path(rel);
  if (in_derived_tree(n)) return fail(kInsideDerivedTree);
  // The source is read at root/n but written under KYV/derived without "..":
  // a climbing rel (or a link out of the root) would read outside the
  // library and overwrite another file's derived text.
  KYV_TRY_VOID(doc_store::resolve_in_root(root, n, doc_store::RootItself::Refused));
  if (pipeline_only && !rel_uses_derived_pipeline(n)) return fail("该文件类型不支持派生转换");
  fs::path source = root / n;
  if (!is_plain_file(source)) return fail(kNoSource);
  return std::pair<std::string, fs::path>(std::move(n), std::move(source));
}

}  // namespace

Result<EnsureDerivedResult> ensure_derived(const fs::path& root, std::string_view rel) {
  KYV_TRY(auto checked, checked_source(root, rel, false));
  auto& [n, source] = checked;
  fs::path md = derived_md_file_path(root, n);
  HeldLock lock(derive_path_lock(md));
  if (lock.poisoned()) return fail(fmt::format("派生锁不可用：{}", kPoisonedLockText));
  KYV_TRY(auto fp, source_meta(source));
  // Checked before the sidecar is read or the derived file reused: neither
  // may be a link that leaves the root.
  KYV_TRY(auto derived_rel, contained_derived_rel(root, md));
  auto meta = read_meta(derived_sidecar_path(md));
  if (meta && *meta && !meta_stale(**meta, fp.mtime_ms, fp.size, fp.hash_short) && is_plain_file(md))
    return EnsureDerivedResult{md, (*meta)->converter_kind, (*meta)->note};
  clear_derived_media_dirs(md);
  std::error_code ec;
  fs::remove(md, ec);
  KYV_TRY(auto conversion, convert_by_extension(source, n, md, derived_rel, std::nullopt));
  return write_outputs(root, md, n, fp, std::move(conversion));
}

Result<EnsureDerivedResult> force_rederive(const fs::path& root, std::string_view rel,
                                           const std::optional<std::string>& converter) {
  KYV_TRY(auto checked, checked_source(root, rel, true));
  auto& [n, source] = checked;
  fs::path md = derived_md_file_path(root, n);
  HeldLock lock(derive_path_lock(md));
  if (lock.poisoned()) return fail(fmt::format("派生锁不可用：{}", kPoisonedLockText));
  invalidate(root, n);
  KYV_TRY(auto fp, source_meta(source));
  KYV_TRY(auto derived_rel, contained_derived_rel(root, md));
  clear_derived_media_dirs(md);
  KYV_TRY(auto conversion, convert_by_extension(source, n, md, derived_rel, converter));
  return write_outputs(root, md, n, fp, std::move(conversion));
}

namespace detail {
std::function<void(const fs::path&)>& before_body_read() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}
}  // namespace detail

Result<std::pair<EnsureDerivedResult, std::string>> ensure_derived_markdown_body(const fs::path& root,
                                                                                std::string_view rel) {
  KYV_TRY(auto r, ensure_derived(root, rel));
  if (auto& hook = detail::before_body_read()) hook(r.derived_md_path);
  auto body = read_derived_markdown_file(r.derived_md_path);
  if (body) return std::pair(std::move(r), std::move(*body));
  const std::string& e = body.error();
  bool missing = e.find("No such file") != std::string::npos || e.find("not found") != std::string::npos ||
                 e.find("os error 2") != std::string::npos;
  if (!missing) return fail(e);
  invalidate(root, rel);
  KYV_TRY(auto again, ensure_derived(root, rel));
  KYV_TRY(auto text, read_derived_markdown_file(again.derived_md_path));
  return std::pair(std::move(again), std::move(text));
}

void invalidate(const fs::path& root, std::string_view rel) {
  fs::path md = derived_md_file_path(root, rel);
  clear_derived_media_dirs(md);
  std::error_code ec;
  fs::remove(md, ec);
  fs::path sidecar = md;
  sidecar += ".meta.json";
  fs::remove(sidecar, ec);
}

void purge_orphans(const fs::path& root) {
  fs::path d = root / "KYV" / "derived";
  std::error_code ec;
  if (!fs::exists(d, ec)) return;
  std::vector<fs::path> folders{d};
  std::set<std::string> visited;  // linked folders can form cycles
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code canon_ec;
    if (!visited.insert(fs::canonical(folder, canon_ec).string()).second) continue;
    fs::directory_iterator it(folder, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path p = it->path();
      std::error_code st_ec;
      if (fs::is_directory(p, st_ec)) {
        // Linked folders are followed only while they stay inside the root.
        if (fs::is_symlink(p, st_ec) &&
            !doc_store::resolve_in_root(root, p.lexically_relative(root).string(), doc_store::RootItself::Refused))
          continue;
        folders.push_back(p);
        continue;
      }
      std::string name = p.filename().string();
      if (!name.ends_with(".md")) continue;
      std::string rel_md = p.lexically_relative(d).string();
      for (char& c : rel_md)
        if (c == '\\') c = '/';
      std::string source_rel = rel_md.substr(0, rel_md.size() - 3);
      struct stat st {};
      if (::stat((root / source_rel).c_str(), &st) == 0) continue;
      clear_derived_media_dirs(p);
      std::error_code rm;
      fs::remove(p, rm);
      fs::path sidecar = p;
      sidecar += ".meta.json";
      fs::remove(sidecar, rm);
    }
  }
}

bool derived_needs_reindex_for_learning_sync(const fs::path& root, std::string_view rel) {
  if (!rel_uses_derived_pipeline(rel)) return false;
  std::string n = normalize_rel_path(rel);
  if (!is_plain_file(root / n)) return false;
  auto fp = source_meta(root / n);
  if (!fp) return true;
  fs::path md = derived_md_file_path(root, n);
  struct stat st {};
  if (::stat(md.c_str(), &st) != 0) return true;
  fs::path sidecar = md;
  sidecar += ".meta.json";
  if (::stat(sidecar.c_str(), &st) != 0) return true;
  auto meta = read_meta(sidecar);
  if (!meta || !*meta) return true;
  return meta_stale(**meta, fp->mtime_ms, fp->size, fp->hash_short);
}

}  // namespace kyv::derived_md
