// Fakes of the profile, understanding, dynamic-context and person services,
// installed through their hooks for one test and removed after it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/managed_state.h"
#include "doc_store/app_db.h"
#include "platform/headless_shell.h"
#include "profile_store/hooks.h"
#include "support/temp_env.h"

namespace kyv::memory::testing {

// What the fakes answer and what they saw.
struct FakeServices {
  bool profile_stored = true;
  std::optional<std::string> whole_profile = "整体画像";
  std::optional<std::string> rendered_profile = "按需画像";
  std::vector<user_understanding::UserUnderstandingClaim> claims;
  profile_dynamic::ProfileDynamicContext dynamic;
  std::optional<std::string> roster;
  person_context::PersonContextPack subject_person;
  person_context::PersonContextPack query_person;

  int whole_renders = 0;
  std::vector<uint64_t> render_budgets;  // of the budgeted renders
};

class CoreMemoryTest : public ::testing::Test {
 protected:
  CoreMemoryTest() : shell_(env_.root() / "shell-data"), app_{&shell_, &states_} { install(); }
  ~CoreMemoryTest() override {
    profile_store::update_hooks([](profile_store::Hooks& h) { h = profile_store::Hooks{}; });
  }

  void install() {
    FakeServices* f = &fake_;
    profile_store::update_hooks([f](profile_store::Hooks& h) {
      using namespace user_understanding;
      h.read_profile = [f](const auto&, const auto& subject) -> std::optional<profile_store::Profile> {
        if (!f->profile_stored) return std::nullopt;
        profile_store::Profile p;
        p.subject = subject.value_or(profile_store::ProfileSubject::owner());
        return p;
      };
      h.render_for_prompt = [f](const auto&) {
        ++f->whole_renders;
        return f->whole_profile;
      };
      h.render_for_prompt_query_aware = [f](const auto&, const auto&, const auto&, std::string_view, uint64_t budget) {
        f->render_budgets.push_back(budget);
        return f->rendered_profile;
      };
      h.render_for_prompt_dedup = [f](const auto&, const auto&, const auto&, uint64_t budget) {
        f->render_budgets.push_back(budget);
        return f->rendered_profile;
      };
      h.confirmed_claims_for_owner = [f](const auto&) { return f->claims; };
      h.select_confirmed_for_prompt = [](const auto& claims) { return claims; };
      h.select_confirmed_for_prompt_context = [](const auto& claims, const SelectionContext&) {
        std::vector<SelectedUnderstanding> out;
        for (const auto& c : claims) out.push_back({c, "L", 3, {"kw", "recent"}});
        return out;
      };
      auto lines = [](const auto& list, auto text_of) -> std::optional<std::string> {
        if (list.empty()) return std::nullopt;
        std::string out;
        for (const auto& entry : list) out += (out.empty() ? "- " : "\n- ") + text_of(entry);
        return out;
      };
      h.render_selected_understanding = [lines](const auto& selected, uint64_t) {
        return lines(selected, [](const SelectedUnderstanding& s) { return s.claim.text; });
      };
      h.render_confirmed_understanding = [lines](const auto& claims, uint64_t) {
        return lines(claims, [](const UserUnderstandingClaim& c) { return c.text; });
      };
      h.collect_profile_dynamic_context = [f](const auto&) { return f->dynamic; };
      h.collect_profile_dynamic_context_for_query = [f](const auto&, std::string_view) { return f->dynamic; };
      h.build_person_roster = [f](const auto&) { return f->roster; };
      h.assemble_person_context_for_subject = [f](const auto&, const auto&) { return f->subject_person; };
      h.assemble_person_context_for_query = [f](const auto&, std::string_view) { return f->query_person; };
    });
  }

  kyv::testing::TempEnv env_;
  platform::HeadlessShell shell_;
  ManagedStates states_;
  doc_store::AppHandle app_;
  FakeServices fake_;
};

}  // namespace kyv::memory::testing
