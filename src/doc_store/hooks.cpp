#include "doc_store/hooks.h"

#include "core/hooks.h"

namespace kyv::doc_store {

Hooks hooks() { return hook_slots<Hooks>().get(); }

void update_hooks(const std::function<void(Hooks&)>& edit) { hook_slots<Hooks>().update(edit); }

}  // namespace kyv::doc_store
