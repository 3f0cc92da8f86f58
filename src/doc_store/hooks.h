// Hooks: the places where the library store hands work to subsystems that
// are built elsewhere (library watchers, derived Markdown, re-indexing, the
// skills seed, ...). Each slot is empty until its owner installs it at
// start-up; an empty slot does nothing (or, where a result is needed, gives
// the documented fallback).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store {

struct Hooks {
  // Background set-up of a library root (folders, orphan purge, watcher);
  // runs on the task pool, never awaited.
  std::function<void(const AppHandle&, const std::filesystem::path& root, bool purge)> library_background_setup;
  // The watcher of system-library/AIGC/writes: start, and release before an import.
  std::function<void(const AppHandle&)> ensure_aigc_writes_watcher;
  std::function<void(const AppHandle&)> release_aigc_writes_watcher;
  // Stops every library-source watcher before an import.
  std::function<void(const AppHandle&)> release_all_source_watchers;
  // Seeds the built-in prompt skills; its outcome is ignored.
  std::function<void(const AppHandle&)> seed_skills;
  // One-shot purge of legacy chat rows (the channel archive's); empty: only
  // the ledger table is created.
  std::function<Result<void>(const AppHandle&)> migrate_purge_task_inbound_notices;
  // Re-index a file written under the system library / drop a deleted one.
  std::function<void(const AppHandle&, const std::filesystem::path&)> schedule_index_after_write;
  std::function<void(const AppHandle&, const std::filesystem::path&)> remove_index_after_delete;
  // Markdown normalisation before a .md/.markdown file is written; empty:
  // the text is written as given.
  std::function<std::string(std::string_view)> normalize_markdown_for_disk;
  // Derived Markdown of a converted document (root, root-relative path);
  // empty: such documents cannot be read in this build.
  std::function<Result<std::string>(const std::filesystem::path&, const std::string&)> ensure_derived_markdown_body;
};

// A copy of the installed hooks (safe from any thread).
Hooks hooks();
// Installs or changes hooks (start-up, tests).
void update_hooks(const std::function<void(Hooks&)>& edit);

}  // namespace kyv::doc_store
