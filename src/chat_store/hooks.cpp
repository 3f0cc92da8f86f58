#include "chat_store/hooks.h"

#include <mutex>

namespace kyv::chat_store {

namespace {
std::mutex& hooks_mu() {
  static std::mutex mu;
  return mu;
}
ChatStoreHooks& hooks_slot() {
  static ChatStoreHooks slot;  // guarded by hooks_mu()
  return slot;
}
}  // namespace

ChatStoreHooks hooks() {
  std::lock_guard lock(hooks_mu());
  return hooks_slot();
}

void update_hooks(const std::function<void(ChatStoreHooks&)>& edit) {
  std::lock_guard lock(hooks_mu());
  edit(hooks_slot());
}

}  // namespace kyv::chat_store
