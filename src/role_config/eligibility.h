// Which roles may run plan steps, receive hand-offs, be addressed in an
// explicit collaboration, and whether a turn's role triggers the owner-profile
// review. Recomputed on every call from the role stores and the settings.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "role_config/role_files.h"

namespace kyv::role_config {

// Always first in both assignable lists, whatever the stores say.
inline constexpr std::array<std::string_view, 5> ALWAYS_ASSIGNABLE_ROLE_IDS = {
    "assistant", "governance", "researcher", "summarizer", "writer",
};

// "p.allow_custom_role_in_step", else "planning.allow_custom_role_in_step",
// holding exactly "true". A failed read counts as missing.
bool allow_custom_role_in_plan_step(const AppHandle& app);

// The five fixed ids, then listed roles whose plan-step (hand-off) flag is
// set: built-in and plug-in roles always, custom roles only when allowed.
// Each id once.
std::vector<std::string> plan_step_assignable_role_ids(const AppHandle& app);
std::vector<std::string> handoff_assignable_role_ids(const AppHandle& app);

// In the hand-off list and, for a plug-in role, its required configuration
// complete.
bool role_supports_handoff(const AppHandle& app, std::string_view role_id);
// Listed with the RAG-role or hand-off flag and, for a plug-in role, its
// required configuration complete.
bool role_supports_explicit_collaboration(const AppHandle& app, std::string_view role_id);
// True for no role or "assistant"; otherwise true exactly for custom and
// plug-in roles (an unknown id resolves to the assistant record: false).
bool should_run_post_chat_profile_review(const AppHandle& app, const std::optional<std::string>& role_id);

}  // namespace kyv::role_config
