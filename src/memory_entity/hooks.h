// Where entity creation asks the person store (built above it) whether a
// name is a person's short proper name. Empty: a trimmed name of 2 to 16
// characters passes.
#pragma once

#include <functional>
#include <string_view>

#include "core/hooks.h"

namespace kyv::memory::entity {

struct EntityHooks {
  std::function<bool(std::string_view name)> is_valid_person_name;
};

inline EntityHooks entity_hooks() { return hook_slots<EntityHooks>().get(); }
inline void update_entity_hooks(const std::function<void(EntityHooks&)>& edit) { hook_slots<EntityHooks>().update(edit); }

}  // namespace kyv::memory::entity
