#include "rag_turn/turn_hooks.h"

#include "core/hooks.h"

namespace kyv::vector_store::turn_hooks {

void set_slots(Slots s) {
  hook_slots<Slots>().update([&](Slots& installed) { installed = std::move(s); });
}

void update(const std::function<void(Slots&)>& edit) { hook_slots<Slots>().update(edit); }

Slots slots() { return hook_slots<Slots>().get(); }

}  // namespace kyv::vector_store::turn_hooks
