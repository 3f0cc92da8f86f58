#include "doc_store/library_root.h"

#include "core/files.h"
#include "core/log.h"
#include "core/runtime.h"
#include "doc_store/documents.h"
#include "doc_store/hooks.h"
#include "doc_store/library_watcher.h"
#include "doc_store/system_vault.h"
#include "doc_store/text_util.h"

namespace kyv::doc_store {

namespace fs = std::filesystem;

Result<std::optional<std::string>> get_library_path(AppState& state) {
  std::lock_guard lock(state.library_path_mu);
  if (!state.library_path) return std::optional<std::string>();
  return std::optional<std::string>(detail::lossy(*state.library_path));
}

Result<void> set_library_path(const AppHandle& app, AppState& state, const std::optional<std::string>& path) {
  {
    KYV_TRY(auto conn, db_conn(app));
    if (path) {
      KYV_TRY_VOID(conn.execute("INSERT OR REPLACE INTO library (key, value) VALUES ('library_path', ?1)", *path));
    } else {
      KYV_TRY_VOID(conn.execute("DELETE FROM library WHERE key = 'library_path'"));
    }
  }
  {
    std::lock_guard lock(state.library_path_mu);
    if (path) state.library_path = fs::path(*path);
    else state.library_path.reset();
  }
  std::unique_ptr<LibraryWatcherGuard> old;
  {
    std::lock_guard lock(state.library_watcher_mu);
    old = std::move(state.library_watcher);
  }
  const std::size_t free_before = rt::allocator_free_bytes();
  old.reset();  // stops the old root's watching outside the lock
  rt::return_freed_memory(free_before, 0);  // a replaced watcher gives back all it held
  if (path) spawn_library_path_background_setup(app, fs::path(*path), true);
  return ok();
}

Result<std::optional<std::string>> load_library_path_from_db(const AppHandle& app) {
  KYV_TRY(auto conn, db_conn(app));
  return conn.query_text("SELECT value FROM library WHERE key = 'library_path'");
}

Result<void> clear_library_path_in_db(const AppHandle& app) {
  KYV_TRY(auto conn, db_conn(app));
  KYV_TRY_VOID(conn.execute("DELETE FROM library WHERE key = 'library_path'"));
  return ok();
}

void spawn_library_path_background_setup(const AppHandle& app, const fs::path& root, bool purge) {
  std::function<void(const AppHandle&, const fs::path&, bool)> setup = hooks().library_background_setup;
  if (!setup) setup = library_path_background_setup;
  rt::spawn([setup, app, root, purge] {
    // Writes that a crash cut short leave hidden temporary files behind.
    if (size_t removed = files::remove_stale_write_temporaries(root))
      log::linef("doc_store", "removed {} unfinished write(s) under {}", removed, detail::lossy(root));
    setup(app, root, purge);
  });
}

namespace {
// Components of a path as written: repeated separators, "." components and
// a trailing separator do not count; nothing is resolved on disk.
std::vector<std::string> path_components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const auto& s = part.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}
}  // namespace

bool is_current_library_path(AppState& state, const fs::path& root) {
  std::lock_guard lock(state.library_path_mu);
  return state.library_path && path_components(*state.library_path) == path_components(root);
}

Result<std::string> get_system_library_root(const AppHandle& app) {
  KYV_TRY_VOID(system_vault::ensure_system_library_layout(app));
  KYV_TRY(auto root, system_vault::system_library_root(app));
  return detail::lossy(root);
}

}  // namespace kyv::doc_store
