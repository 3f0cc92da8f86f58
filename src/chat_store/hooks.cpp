#include "chat_store/hooks.h"

#include "core/hooks.h"

namespace kyv::chat_store {

ChatStoreHooks hooks() { return hook_slots<ChatStoreHooks>().get(); }

void update_hooks(const std::function<void(ChatStoreHooks&)>& edit) { hook_slots<ChatStoreHooks>().update(edit); }

}  // namespace kyv::chat_store
