#include "profile_store/profile_store.h"

#include "core/hooks.h"
#include "core/utf8.h"
#include "profile_store/hooks.h"

namespace kyv::profile_store {

Hooks hooks() { return hook_slots<Hooks>().get(); }

void update_hooks(const std::function<void(Hooks&)>& edit) { hook_slots<Hooks>().update(edit); }

uint64_t estimate_tokens(std::string_view text) {
  uint64_t weight = 0;
  for (char32_t c : utf8::chars(text)) {
    if (utf8::is_whitespace(c)) continue;
    weight += c < 0x80 ? 1 : 4;
  }
  return (weight + 3) / 4;
}

std::optional<Profile> read_profile(const doc_store::AppHandle& app, const std::optional<ProfileSubject>& subject) {
  auto slot = hooks().read_profile;
  if (!slot) return std::nullopt;
  return slot(app, subject);
}

std::optional<std::string> Profile::render_for_prompt() const {
  auto slot = hooks().render_for_prompt;
  if (!slot) return std::nullopt;
  return slot(*this);
}

std::optional<std::string> Profile::render_for_prompt_dedup(const BodyKeySet& excluded_bodies,
                                                            const BodyKeySet& focus_bodies,
                                                            uint64_t token_budget) const {
  auto slot = hooks().render_for_prompt_dedup;
  if (!slot) return std::nullopt;
  return slot(*this, excluded_bodies, focus_bodies, token_budget);
}

std::optional<std::string> Profile::render_for_prompt_query_aware(const BodyKeySet& excluded_bodies,
                                                                  const BodyKeySet& focus_bodies,
                                                                  std::string_view query,
                                                                  uint64_t token_budget) const {
  auto slot = hooks().render_for_prompt_query_aware;
  if (!slot) return std::nullopt;
  return slot(*this, excluded_bodies, focus_bodies, query, token_budget);
}

}  // namespace kyv::profile_store

namespace kyv::user_understanding {

using profile_store::hooks;

std::vector<UserUnderstandingClaim> confirmed_claims_for_owner(const doc_store::AppHandle& app) {
  auto slot = hooks().confirmed_claims_for_owner;
  return slot ? slot(app) : std::vector<UserUnderstandingClaim>{};
}

std::vector<UserUnderstandingClaim> select_confirmed_for_prompt(const std::vector<UserUnderstandingClaim>& claims) {
  auto slot = hooks().select_confirmed_for_prompt;
  return slot ? slot(claims) : std::vector<UserUnderstandingClaim>{};
}

std::vector<SelectedUnderstanding> select_confirmed_for_prompt_context(
    const std::vector<UserUnderstandingClaim>& claims, const SelectionContext& context) {
  auto slot = hooks().select_confirmed_for_prompt_context;
  return slot ? slot(claims, context) : std::vector<SelectedUnderstanding>{};
}

std::vector<SelectedUnderstanding> limit_selected_understanding_to_budget(
    const std::vector<SelectedUnderstanding>& selected, uint64_t token_budget) {
  auto slot = hooks().limit_selected_understanding_to_budget;
  return slot ? slot(selected, token_budget) : selected;
}

std::optional<std::string> render_confirmed_understanding(const std::vector<UserUnderstandingClaim>& claims,
                                                          uint64_t token_limit) {
  auto slot = hooks().render_confirmed_understanding;
  if (!slot) return std::nullopt;
  return slot(claims, token_limit);
}

std::optional<std::string> render_selected_understanding(const std::vector<SelectedUnderstanding>& selected,
                                                         uint64_t token_limit) {
  auto slot = hooks().render_selected_understanding;
  if (!slot) return std::nullopt;
  return slot(selected, token_limit);
}

}  // namespace kyv::user_understanding

namespace kyv::profile_dynamic {

using profile_store::BodyKeySet;
using profile_store::hooks;

ProfileDynamicContext collect_profile_dynamic_context(const doc_store::AppHandle& app) {
  auto slot = hooks().collect_profile_dynamic_context;
  return slot ? slot(app) : ProfileDynamicContext{};
}

ProfileDynamicContext collect_profile_dynamic_context_for_query(const doc_store::AppHandle& app,
                                                                std::string_view query) {
  auto slot = hooks().collect_profile_dynamic_context_for_query;
  return slot ? slot(app, query) : ProfileDynamicContext{};
}

BodyKeySet dynamic_excluded_bodies(const ProfileDynamicContext& context) {
  auto slot = hooks().dynamic_excluded_bodies;
  return slot ? slot(context) : BodyKeySet{};
}

BodyKeySet dynamic_focus_dedup_bodies(const ProfileDynamicContext& context) {
  auto slot = hooks().dynamic_focus_dedup_bodies;
  return slot ? slot(context) : BodyKeySet{};
}

ProfileDynamicContext exclude_profile_dynamic_bodies(const ProfileDynamicContext& context,
                                                     const BodyKeySet& bodies) {
  auto slot = hooks().exclude_profile_dynamic_bodies;
  return slot ? slot(context, bodies) : context;
}

}  // namespace kyv::profile_dynamic

namespace kyv::person_context {

using profile_store::hooks;

PersonContextPack assemble_person_context_for_query(const std::vector<memory::EntityCard>& cards,
                                                    std::string_view query) {
  auto slot = hooks().assemble_person_context_for_query;
  return slot ? slot(cards, query) : PersonContextPack{};
}

PersonContextPack assemble_person_context_for_subject(const doc_store::AppHandle& app,
                                                      const profile_store::ProfileSubject& subject) {
  auto slot = hooks().assemble_person_context_for_subject;
  return slot ? slot(app, subject) : PersonContextPack{};
}

std::optional<std::string> build_person_roster(const doc_store::AppHandle& app) {
  auto slot = hooks().build_person_roster;
  if (!slot) return std::nullopt;
  return slot(app);
}

}  // namespace kyv::person_context
