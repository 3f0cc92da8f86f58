#include "profile_memory/hooks.h"

#include "core/hooks.h"

namespace kyv::profile_memory {

Hooks hooks() { return hook_slots<Hooks>().get(); }

void update_hooks(const std::function<void(Hooks&)>& edit) { hook_slots<Hooks>().update(edit); }

}  // namespace kyv::profile_memory
