#include "vector_store/system_library_rag.h"

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "chat_store/chat_store.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "doc_store/hooks.h"
#include "doc_store/paths.h"
#include "doc_store/system_vault.h"
#include "fs_watch/fs_watch.h"
#include "platform/shell.h"
#include "vector_store/index_writer.h"

namespace kyv::system_library_rag {

namespace fs = std::filesystem;

namespace {

std::atomic<int64_t> g_delay_ms{8000};

std::mutex g_gen_mu;
std::map<std::string, uint64_t> g_gen;  // guarded by g_gen_mu

std::mutex g_watcher_mu;
std::unique_ptr<fs_watch::Watcher> g_watcher;  // guarded by g_watcher_mu

std::string debounce_key(const std::string& rel) { return "system-library:" + rel; }

bool is_under(const fs::path& p, const fs::path& dir) {
  auto pi = p.begin();
  for (auto di = dir.begin(); di != dir.end(); ++di, ++pi) {
    if (di->empty()) continue;
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

void handle_path(const AppHandle& app, const fs::path& p) {
  auto writes = system_vault::system_library_aigc_writes_dir(app);
  if (!writes) return;
  std::error_code ec;
  if (!is_under(p, *writes) || fs::is_directory(p, ec)) return;
  auto ext = p.extension().native();
  bool indexable = !ext.empty() && doc_store::is_indexable_extension(ext.substr(1));
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st) || !fs::is_regular_file(fs::status(p, ec))) {
    remove_index_after_delete(app, p);
  } else if (indexable) {
    schedule_index_after_write(app, p);
  }
}

// After lost events every indexable file of AIGC/writes is scheduled again;
// the index writer skips files whose content did not change.
void reschedule_all(const AppHandle& app) {
  auto writes = system_vault::system_library_aigc_writes_dir(app);
  if (!writes) return;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(*writes, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (it->is_regular_file(tec)) schedule_index_after_write(app, it->path());
  }
}

}  // namespace

void set_index_delay(std::chrono::milliseconds delay) { g_delay_ms = delay.count(); }

uint64_t bump_debounce_generation(const std::string& key) {
  std::lock_guard lock(g_gen_mu);
  auto& gen = g_gen[key];
  if (gen != std::numeric_limits<uint64_t>::max()) ++gen;
  return gen;
}

bool debounce_take_if_current(const std::string& key, uint64_t generation) {
  std::lock_guard lock(g_gen_mu);
  auto it = g_gen.find(key);
  if (it == g_gen.end() || it->second != generation) return false;
  g_gen.erase(it);
  return true;
}

void schedule_index_after_write(const AppHandle& app, const fs::path& abs) {
  std::error_code ec;
  if (!fs::is_regular_file(abs, ec)) return;
  auto rel = system_vault::system_library_rag_index_rel_from_abs(app, abs);
  if (!rel) return;
  auto root = system_vault::system_library_root(app);
  if (!root) return;
  std::string key = debounce_key(*rel);
  uint64_t gen = bump_debounce_generation(key);
  std::string root_text = utf8::from_lossy(root->native());
  rt::after(std::chrono::milliseconds(g_delay_ms.load()), [app, key, gen, root_text, rel = *rel] {
    if (!debounce_take_if_current(key, gen)) return;  // a later write or a deletion took over
    if (auto r = vector_store::rag_index(app, kSystemLibrarySourceId, root_text, {rel}); !r)
      log::raw(fmt::format("[system_library_rag_index] {}", r.error()));
  });
}

void remove_index_after_delete(const AppHandle& app, const fs::path& abs) {
  if (auto text = system_vault::system_library_rel_path(app, abs)) {
    (void)chat_store::clear_chat_session_aigc_writes_for_rel(app, *text);
  } else if (app.shell) {
    app.shell->emit("desk-artifacts-changed", Json::object());
  }
  auto rel = system_vault::system_library_rag_index_rel_from_abs(app, abs);
  if (!rel) return;
  bump_debounce_generation(debounce_key(*rel));
  if (auto r = vector_store::rag_remove_paths(app, kSystemLibrarySourceId, {*rel}); !r)
    log::raw(fmt::format("[system_library_rag_remove] {}: {}", *rel, r.error()));
}

void ensure_aigc_writes_watcher(const AppHandle& app) {
  auto writes = system_vault::system_library_aigc_writes_dir(app);
  std::error_code ec;
  if (!writes || !fs::is_directory(*writes, ec)) return;
  std::lock_guard lock(g_watcher_mu);
  if (g_watcher) return;
  auto watcher = fs_watch::Watcher::start(*writes, [app](const fs_watch::Event& e) {
    if (e.kind == fs_watch::ChangeKind::Overflow) {
      reschedule_all(app);
      return;
    }
    for (const auto& p : e.paths) handle_path(app, p);
  });
  if (!watcher) {
    log::raw(fmt::format("[system_library_rag] 监听 AIGC/writes 失败: {} ({})", watcher.error(), writes->string()));
    return;
  }
  g_watcher = std::move(*watcher);
}

void release_aigc_writes_watcher() {
  std::unique_ptr<fs_watch::Watcher> old;
  std::lock_guard lock(g_watcher_mu);
  old = std::move(g_watcher);
}

bool aigc_writes_watcher_running() {
  std::lock_guard lock(g_watcher_mu);
  return g_watcher != nullptr;
}

}  // namespace kyv::system_library_rag

namespace kyv::vector_store {

void install_doc_store_hooks() {
  doc_store::update_hooks([](doc_store::Hooks& h) {
    h.schedule_index_after_write = system_library_rag::schedule_index_after_write;
    h.remove_index_after_delete = system_library_rag::remove_index_after_delete;
    h.ensure_aigc_writes_watcher = system_library_rag::ensure_aigc_writes_watcher;
    h.release_aigc_writes_watcher = [](const doc_store::AppHandle&) { system_library_rag::release_aigc_writes_watcher(); };
  });
}

}  // namespace kyv::vector_store
