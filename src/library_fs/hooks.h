// Hooks: where the agent's library paths ask subsystems built later. Each
// slot is empty until its owner installs it; an empty slot gives the answer
// documented beside it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::library_fs {

struct LibraryFsHooks {
  // Whether the writes of a conversation may go to the AI-writes folder
  // instead of its thread's outbox (the owner's own conversations). Empty:
  // true for a missing or blank session id, false for every other session.
  std::function<Result<bool>(const doc_store::AppHandle&, const std::optional<std::string>& session_id)>
      outbound_session_skips_thread_fence;
};

// A copy of the installed hooks (safe from any thread).
LibraryFsHooks hooks();
void update_hooks(const std::function<void(LibraryFsHooks&)>& edit);

}  // namespace kyv::agent::library_fs
