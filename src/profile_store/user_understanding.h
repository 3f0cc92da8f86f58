// What the model has come to understand about the owner (claims), as the
// prompt builders select and render it. Every operation calls its slot in
// profile_store/hooks.h; empty slots give no claims, empty selections and no
// text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc_store/app_db.h"

namespace kyv::user_understanding {

struct UserUnderstandingClaim {
  std::string id;
  std::string kind;
  std::string text;
  std::string status;  // "confirmed" for confirmed claims
};

// A claim chosen for a prompt, with why it was chosen.
struct SelectedUnderstanding {
  UserUnderstandingClaim claim;
  std::string label;
  uint64_t score = 0;
  std::vector<std::string> match_reasons;
};

// What a selection may take into account.
struct SelectionContext {
  std::optional<std::string> query;
  std::optional<std::string> session_id;
};

std::vector<UserUnderstandingClaim> confirmed_claims_for_owner(const doc_store::AppHandle& app);

std::vector<UserUnderstandingClaim> select_confirmed_for_prompt(const std::vector<UserUnderstandingClaim>& claims);
std::vector<SelectedUnderstanding> select_confirmed_for_prompt_context(
    const std::vector<UserUnderstandingClaim>& claims, const SelectionContext& context);

// The leading entries that fit `token_budget`. With no slot installed the
// selection is passed on as it is.
std::vector<SelectedUnderstanding> limit_selected_understanding_to_budget(
    const std::vector<SelectedUnderstanding>& selected, uint64_t token_budget);

std::optional<std::string> render_confirmed_understanding(const std::vector<UserUnderstandingClaim>& claims,
                                                          uint64_t token_limit);
std::optional<std::string> render_selected_understanding(const std::vector<SelectedUnderstanding>& selected,
                                                         uint64_t token_limit);

}  // namespace kyv::user_understanding
