// The owner's dynamic context of today (focus, todos, reflection) as the
// prompt builders use it. Every operation calls its slot in
// profile_store/hooks.h; empty slots give an empty context and empty sets,
// and filtering removes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc_store/app_db.h"
#include "profile_store/profile_store.h"

namespace kyv::profile_dynamic {

struct ProfileDynamicTodo {
  std::string focus_title;
  std::string text;
};

KYV_RECORD(ProfileDynamicTodo, KYV_FIELD(focus_title, "focusTitle"), KYV_FIELD(text, "text"));

struct ProfileDynamicReflection {
  std::vector<std::string> today_progress;
  std::vector<std::string> tomorrow_suggestions;
};

KYV_RECORD(ProfileDynamicReflection, KYV_FIELD(today_progress, "todayProgress"),
           KYV_FIELD(tomorrow_suggestions, "tomorrowSuggestions"));

struct ProfileDynamicContext {
  std::vector<std::string> focus_titles;
  std::vector<ProfileDynamicTodo> todos;
  std::optional<ProfileDynamicReflection> reflection;
  std::string rendered_text;

  bool has_content() const { return !focus_titles.empty() || !todos.empty() || reflection.has_value(); }
};
KYV_RECORD(ProfileDynamicContext, KYV_FIELD(focus_titles, "focusTitles"), KYV_FIELD(todos, "todos"),
           KYV_FIELD(reflection, "reflection").omit_if_none(), KYV_FIELD(rendered_text, "renderedText"));

ProfileDynamicContext collect_profile_dynamic_context(const doc_store::AppHandle& app);
ProfileDynamicContext collect_profile_dynamic_context_for_query(const doc_store::AppHandle& app,
                                                                std::string_view query);

profile_store::BodyKeySet dynamic_excluded_bodies(const ProfileDynamicContext& context);
profile_store::BodyKeySet dynamic_focus_dedup_bodies(const ProfileDynamicContext& context);
ProfileDynamicContext exclude_profile_dynamic_bodies(const ProfileDynamicContext& context,
                                                     const profile_store::BodyKeySet& bodies);

}  // namespace kyv::profile_dynamic
