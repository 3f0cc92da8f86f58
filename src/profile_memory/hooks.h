// Where the profile store hands work to subsystems built elsewhere. Each slot
// is empty until its owner installs it; an empty slot does nothing.
#pragma once

#include <functional>

#include "doc_store/app_db.h"
#include "profile_store/profile_store.h"

namespace kyv::profile_memory {

struct Hooks {
  // Device-sync change capture of the owner profile, called after each
  // successful write of it. Never fails the caller.
  std::function<void(const doc_store::AppHandle&, const profile_store::Profile&)> on_profile_owner_upsert;
};

// A copy of the installed slots (safe from any thread).
Hooks hooks();
void update_hooks(const std::function<void(Hooks&)>& edit);

}  // namespace kyv::profile_memory
