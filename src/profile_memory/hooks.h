// Where the profile store hands work to subsystems built elsewhere. Each slot
// is empty until its owner installs it; an empty slot does nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

#include "doc_store/app_db.h"
#include "profile_store/profile_store.h"

namespace kyv::profile_memory {

// A followed focus as the focus store lists it.
struct FocusListItem {
  std::string title;
  std::string updated_at;  // compared as text
};
// One of today's work items of a focus.
struct FocusWorkItem {
  std::string focus_title;
  std::string text;
};
// Today's daily reflection.
struct DailyReflectionToday {
  std::vector<std::string> today_progress;
  std::vector<std::string> tomorrow_suggestions;
};

struct Hooks {
  // Device-sync change capture of the owner profile, called after each
  // successful write of it. Never fails the caller.
  std::function<void(const doc_store::AppHandle&, const profile_store::Profile&)> on_profile_owner_upsert;

  // The owner's current activity, read afresh for the dynamic context. Empty
  // slots give no items; an error gives an empty part, never a failure.
  std::function<Result<std::vector<FocusListItem>>(const doc_store::AppHandle&, std::string_view status)>
      focus_list_internal;
  std::function<Result<std::vector<FocusWorkItem>>(const doc_store::AppHandle&)> focus_today_work_items_internal;
  std::function<Result<std::optional<DailyReflectionToday>>(const doc_store::AppHandle&)>
      daily_reflection_get_today_internal;
};

// A copy of the installed slots (safe from any thread).
Hooks hooks();
void update_hooks(const std::function<void(Hooks&)>& edit);

}  // namespace kyv::profile_memory
