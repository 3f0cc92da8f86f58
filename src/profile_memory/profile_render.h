// The profile block of the system prompt: each section cut to its budget,
// cleaned of stale time words and of what other blocks already say,
// optionally narrowed to the question, the whole cut to the caller's budget.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "doc_store/app_db.h"
#include "profile_store/profile_store.h"

namespace kyv::profile_store {

// The first `keep` segments in text order, then the segments that score
// against the question (best first, ties in text order), no repeats, joined
// with "；".
std::string select_query_relevant_segments(std::string_view text, std::string_view question, size_t keep);

// "Persona：…\nFocus：…\nStyle：…" for the non-empty sections; cut to the
// budget only when over it; none when nothing is left.
std::optional<std::string> render_for_prompt_dedup(const Profile& profile, const BodyKeySet& exact,
                                                   const BodyKeySet& containing, uint64_t budget);
// The deduplicating render with no exclusions and 1000 tokens.
std::optional<std::string> render_for_prompt(const Profile& profile);
// The sections narrowed to the question (persona keeps its first segment,
// focus none, style its first two), always cut to the budget.
std::optional<std::string> render_for_prompt_query_aware(const Profile& profile, const BodyKeySet& exact,
                                                         const BodyKeySet& containing, std::string_view question,
                                                         uint64_t budget);
// The first line of the owner's persona, 48 characters then "…".
std::optional<std::string> owner_persona_one_line_hint(const doc_store::AppHandle& app);

}  // namespace kyv::profile_store
