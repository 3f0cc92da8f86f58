// Keeps the retrieval index in step with the system library: a written file
// is indexed under "__system_library__" after a quiet period (8 s by
// default) since its last write; a deleted file leaves the index at once and
// disappears from the chat sessions' lists of AI-written files. A watcher on
// system-library/AIGC/writes reports changes made there by anyone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "doc_store/app_db.h"

namespace kyv::system_library_rag {

using doc_store::AppHandle;

inline constexpr const char* kSystemLibrarySourceId = "__system_library__";

void schedule_index_after_write(const AppHandle& app, const std::filesystem::path& abs);
void remove_index_after_delete(const AppHandle& app, const std::filesystem::path& abs);
void ensure_aigc_writes_watcher(const AppHandle& app);
void release_aigc_writes_watcher();
bool aigc_writes_watcher_running();

// Debounce generations per key ("system-library:{rel}").
uint64_t bump_debounce_generation(const std::string& key);
bool debounce_take_if_current(const std::string& key, uint64_t generation);

// The quiet period before indexing (8 s); tests shorten it.
void set_index_delay(std::chrono::milliseconds delay);

}  // namespace kyv::system_library_rag

namespace kyv::vector_store {
// Installs this module's parts into the library store's hooks (re-index
// after writes, removal after deletes, the AI-writes watcher).
void install_doc_store_hooks();
}  // namespace kyv::vector_store
