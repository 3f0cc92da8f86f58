#include "profile_memory/install.h"

#include "commands/args.h"
#include "doc_store/command_helpers.h"
#include "profile_memory/profile_dynamic_impl.h"
#include "profile_memory/profile_files.h"
#include "profile_memory/profile_render.h"
#include "profile_memory/request_subject.h"
#include "profile_store/hooks.h"
#include "rag_turn/turn_hooks.h"

namespace kyv::profile_memory {

namespace {

using commands::Args;
using commands::Call;
using doc_store::command_helpers::handle_of;
using doc_store::command_helpers::null_answer;
using profile_store::ProfilePatch;
using profile_store::ProfileSubject;

template <class T>
Result<Json> json_answer(const Result<T>& r) {
  if (!r) return fail(r.error());
  return decode::to_json(*r);
}

}  // namespace

void install_hooks() {
  profile_store::update_hooks([](profile_store::Hooks& h) {
    // The prompt builders want a profile or none: an unreadable file gives
    // none, a missing one the default profile.
    h.read_profile = [](const doc_store::AppHandle& app,
                        const std::optional<ProfileSubject>& subject) -> std::optional<profile_store::Profile> {
      auto profile = profile_store::read_profile(app, subject.value_or(ProfileSubject::owner()));
      if (!profile) return std::nullopt;
      return std::move(*profile);
    };
    h.render_for_prompt = [](const profile_store::Profile& p) { return profile_store::render_for_prompt(p); };
    h.render_for_prompt_dedup = [](const profile_store::Profile& p, const profile_store::BodyKeySet& exact,
                                   const profile_store::BodyKeySet& containing, uint64_t budget) {
      return profile_store::render_for_prompt_dedup(p, exact, containing, budget);
    };
    h.render_for_prompt_query_aware = [](const profile_store::Profile& p, const profile_store::BodyKeySet& exact,
                                         const profile_store::BodyKeySet& containing, std::string_view question,
                                         uint64_t budget) {
      return profile_store::render_for_prompt_query_aware(p, exact, containing, question, budget);
    };
    h.collect_profile_dynamic_context = &profile_dynamic::collect;
    h.collect_profile_dynamic_context_for_query = &profile_dynamic::collect_for_query;
    h.dynamic_excluded_bodies = &profile_dynamic::excluded_bodies;
    h.dynamic_focus_dedup_bodies = &profile_dynamic::focus_dedup_bodies;
    h.exclude_profile_dynamic_bodies = &profile_dynamic::exclude_bodies;
  });
  // The turn registers its subject for the tools that run inside it; the
  // returned handle removes the entry when the turn ends on any path.
  vector_store::turn_hooks::update([](vector_store::turn_hooks::Slots& s) {
    s.resolve_rag_profile_subject = &profile_store::resolve_rag_profile_subject;
    s.set_request_profile_subject = [](std::string_view request_id,
                                       const ProfileSubject& subject) -> std::shared_ptr<void> {
      profile_store::set_request_profile_subject(request_id, subject);
      return std::make_shared<profile_store::RequestProfileSubjectGuard>(std::string(request_id));
    };
  });
}

void register_commands(commands::Router& router) {
  router.set_handler("profile_get", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto subject, args.get<ProfileSubject>("subject"));
    return json_answer(profile_store::profile_get(handle_of(call), subject));
  });
  router.set_handler("profile_set", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto subject, args.get<ProfileSubject>("subject"));
    KYV_TRY(auto patch, args.get<ProfilePatch>("patch"));
    return json_answer(profile_store::profile_set(handle_of(call), subject, patch));
  });
  router.set_handler("profile_reset", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto subject, args.get<ProfileSubject>("subject"));
    return null_answer(profile_store::profile_reset(handle_of(call), subject));
  });
  // Plain glue: the collection never fails, so neither does the command.
  router.set_handler("profile_dynamic_context_get", [](Call& call) -> Result<Json> {
    return decode::to_json(profile_dynamic::collect(handle_of(call)));
  });
  router.set_handler("profile_list_peers", [](Call& call) -> Result<Json> {
    return json_answer(profile_store::profile_list_peers(handle_of(call)));
  });
}

}  // namespace kyv::profile_memory
