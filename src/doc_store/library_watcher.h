// The watcher of the user library root and the background set-up that runs
// after the root is set: the library's own folders, the optional purge of
// orphaned derived files, and the watcher itself.
//
// The watcher drops the derived Markdown of every changed path at once and,
// after a quiet period without changes, records the changed files as recent
// files and tells every window which folders changed ("sidebar-dir-changed").
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store {

// Starts watching the root ("库路径不存在或不是目录" when it is not a folder).
Result<std::unique_ptr<LibraryWatcherGuard>> start_library_watcher(const AppHandle& app,
                                                                   const std::filesystem::path& root);

// The background set-up itself (spawn_library_path_background_setup queues
// it on the task pool).
void library_path_background_setup(const AppHandle& app, const std::filesystem::path& root, bool purge);

void ensure_image_store_dir(const std::filesystem::path& root);
void ensure_agent_download_image_dir(const std::filesystem::path& root);

// The quiet period of the library watcher (250 ms); tests shorten it.
void set_library_watch_quiet_period(std::chrono::milliseconds period);

}  // namespace kyv::doc_store
