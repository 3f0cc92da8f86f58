// Slots through which the profile, understanding, dynamic-context and person
// operations reach their implementations once those exist (and through which
// tests install fakes). An empty slot makes its operation answer "nothing":
// no profile, no text, empty lists and sets, an empty person block; the
// filter and the budget limit pass their input on unchanged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile_store/person_context.h"
#include "profile_store/profile_dynamic.h"
#include "profile_store/profile_store.h"
#include "profile_store/user_understanding.h"

namespace kyv::profile_store {

struct Hooks {
  using App = doc_store::AppHandle;
  using Claims = std::vector<user_understanding::UserUnderstandingClaim>;
  using Selected = std::vector<user_understanding::SelectedUnderstanding>;
  using Dynamic = profile_dynamic::ProfileDynamicContext;

  std::function<std::optional<Profile>(const App&, const std::optional<ProfileSubject>&)> read_profile;
  std::function<std::optional<std::string>(const Profile&)> render_for_prompt;
  std::function<std::optional<std::string>(const Profile&, const BodyKeySet&, const BodyKeySet&, uint64_t)>
      render_for_prompt_dedup;
  std::function<std::optional<std::string>(const Profile&, const BodyKeySet&, const BodyKeySet&, std::string_view,
                                           uint64_t)>
      render_for_prompt_query_aware;

  std::function<Claims(const App&)> confirmed_claims_for_owner;
  std::function<Claims(const Claims&)> select_confirmed_for_prompt;
  std::function<Selected(const Claims&, const user_understanding::SelectionContext&)>
      select_confirmed_for_prompt_context;
  std::function<Selected(const Selected&, uint64_t)> limit_selected_understanding_to_budget;
  std::function<std::optional<std::string>(const Claims&, uint64_t)> render_confirmed_understanding;
  std::function<std::optional<std::string>(const Selected&, uint64_t)> render_selected_understanding;

  std::function<Dynamic(const App&)> collect_profile_dynamic_context;
  std::function<Dynamic(const App&, std::string_view)> collect_profile_dynamic_context_for_query;
  std::function<BodyKeySet(const Dynamic&)> dynamic_excluded_bodies;
  std::function<BodyKeySet(const Dynamic&)> dynamic_focus_dedup_bodies;
  std::function<Dynamic(const Dynamic&, const BodyKeySet&)> exclude_profile_dynamic_bodies;

  std::function<std::optional<std::string>(const App&)> build_person_roster;
  std::function<person_context::PersonContextPack(const std::vector<memory::EntityCard>&, std::string_view)>
      assemble_person_context_for_query;
  std::function<person_context::PersonContextPack(const App&, const ProfileSubject&)>
      assemble_person_context_for_subject;
};

// A copy of the installed slots (safe from any thread).
Hooks hooks();
// Installs or changes slots (start-up, tests).
void update_hooks(const std::function<void(Hooks&)>& edit);

}  // namespace kyv::profile_store
