#include "doc_store/hooks.h"

#include <mutex>

namespace kyv::doc_store {

namespace {
std::mutex g_hooks_mu;
Hooks g_hooks;  // guarded by g_hooks_mu
}  // namespace

Hooks hooks() {
  std::lock_guard lock(g_hooks_mu);
  return g_hooks;
}

void update_hooks(const std::function<void(Hooks&)>& edit) {
  std::lock_guard lock(g_hooks_mu);
  edit(g_hooks);
}

}  // namespace kyv::doc_store
