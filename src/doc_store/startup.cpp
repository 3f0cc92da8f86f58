#include "doc_store/startup.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/log.h"
#include "doc_store/hooks.h"
#include "doc_store/library_sources.h"
#include "doc_store/library_root.h"
#include "doc_store/owned_schemas.h"
#include "doc_store/schema.h"
#include "doc_store/system_vault.h"
#include "doc_store/text_util.h"

namespace kyv::doc_store {

namespace fs = std::filesystem;

namespace {

Result<void> create_data_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return ok();  // an existing folder keeps its mode
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return fail(detail::os_error_text(ec));
  }
  // The folder itself is created private, so it is never readable by others,
  // not even for a moment.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int err = errno;
    // Someone else created it meanwhile: like any existing folder, it keeps its mode.
    if (err == EEXIST && fs::is_directory(dir, ec)) return ok();
    return fail(detail::os_error_text(err));
  }
  // A umask may have taken owner bits away.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(detail::os_error_text(ec));
  return ok();
}

Result<void> purge_task_inbound_notices(const AppHandle& app) {
  if (auto hook = hooks().migrate_purge_task_inbound_notices) return hook(app);
  KYV_TRY(auto conn, db_conn(app));
  return channel_archive::ensure_one_shot_migrations_table(conn);
}

// Stops the library watcher (outside its lock, so a watcher callback that
// takes the lock cannot deadlock against us) and empties the per-root caches.
void release_watcher_and_caches(AppState& state) {
  std::unique_ptr<LibraryWatcherGuard> old;
  {
    std::lock_guard lock(state.library_watcher_mu);
    old = std::move(state.library_watcher);
  }
  old.reset();
  {
    std::lock_guard lock(state.deferred_images_mu);
    state.deferred_images.clear();
  }
  state.clear_preview_cache();
}

void reset_app_state(const AppHandle& app, const std::optional<fs::path>& root) {
  auto state = app_state(app);
  if (!state) {
    if (!app.states) return;
    state = std::make_shared<AppState>();
    state->library_path = root;
    (void)app.states->manage<AppState>(state);
    return;
  }
  {
    std::lock_guard lock(state->library_path_mu);
    state->library_path = root;
  }
  release_watcher_and_caches(*state);
}

std::optional<fs::path> load_root(const AppHandle& app) {
  auto stored = load_library_path_from_db(app);
  if (!stored || !stored->has_value()) return std::nullopt;
  fs::path root(**stored);
  std::error_code ec;
  if (fs::is_directory(root, ec)) return root;
  log::linef("doc_store", "忽略无效库路径（不存在或不是目录）: {}", **stored);
  (void)clear_library_path_in_db(app);
  return std::nullopt;
}

}  // namespace

std::vector<SchemaStep> schema_steps() {
  return {
      {"migrate_chunks_add_source_id", migrate_chunks_add_source_id},
      {"migrate_chunks_start_char_offset", migrate_chunks_start_char_offset},
      {"migrate_chunks_lookup_indexes", migrate_chunks_lookup_indexes},
      {"migrate_prompt_trace_and_session_prefs", migrate_prompt_trace_and_session_prefs},
      {"migrate_chat_session_prefs_role_id", migrate_chat_session_prefs_role_id},
      {"migrate_channel_inbox_events", migrate_channel_inbox_events},
      {"migrate_channel_chat_avatar_cache", migrate_channel_chat_avatar_cache},
      {"migrate_channel_chat_title_cache", migrate_channel_chat_title_cache},
      {"migrate_web_fetch_cache", migrate_web_fetch_cache},
      {"migrate_channel_chat_read_last_opened", migrate_channel_chat_read_last_opened},
      {"migrate_chat_sessions_channel_columns", migrate_chat_sessions_channel_columns},
      {"migrate_chat_sessions_raw_message_id", migrate_chat_sessions_raw_message_id},
      {"migrate_chat_session_meta_incognito", migrate_chat_session_meta_incognito},
      {"migrate_chat_session_meta_title_source", migrate_chat_session_meta_title_source},
      {"migrate_chat_session_meta_archived", migrate_chat_session_meta_archived},
      {"migrate_tasks", migrate_tasks},
      {"migrate_timestamps_to_rfc3339", migrate_timestamps_to_rfc3339},
      {"migrate_host_epoch_seconds_timestamps", migrate_host_epoch_seconds_timestamps},
      {"migrate_principal_directory", migrate_principal_directory},
      {"migrate_chunks_fts5", migrate_chunks_fts5},
      {"migrate_system_notices", system_notice::migrate_system_notices},
      {"migrate_purge_task_inbound_notices", purge_task_inbound_notices},
      {"migrate_file_index_meta", vector_store::index::migrate_file_index_meta},
      {"migrate_chunks_vec_log", vector_store::index::migrate_chunks_vec_log},
      {"library_source_lifecycle_migrate", library_source_lifecycle::migrate},
  };
}

Result<void> init_app_data(const AppHandle& app) {
  KYV_TRY(auto dir, resolve_app_data_dir(app));
  KYV_TRY_VOID(create_data_dir(dir));
  KYV_TRY_VOID(init_sqlite(dir / kDbFileName, [&app]() -> Result<void> {
    for (const auto& step : schema_steps()) KYV_TRY_VOID(step.run(app));
    return ok();
  }));

  auto root = load_root(app);
  reset_app_state(app, root);
  if (root) spawn_library_path_background_setup(app, *root, false);
  if (auto r = system_vault::ensure_system_library_layout(app); !r)
    log::linef("doc_store", "初始化 system-library 布局失败: {}", r.error());
  auto h = hooks();
  if (h.ensure_aigc_writes_watcher) h.ensure_aigc_writes_watcher(app);
  if (h.seed_skills) h.seed_skills(app);
  return ok();
}

void release_import_file_locks(const AppHandle& app) {
  if (auto state = app_state(app)) release_watcher_and_caches(*state);
  auto h = hooks();
  if (h.release_aigc_writes_watcher) h.release_aigc_writes_watcher(app);
  if (h.release_all_source_watchers) h.release_all_source_watchers(app);
  else library_sources::release_all_source_watchers();
}

}  // namespace kyv::doc_store
