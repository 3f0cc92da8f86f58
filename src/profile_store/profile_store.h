// The owner's profile and the impressions of other persons, as far as the
// prompt builders use them today: the subject a profile describes, the
// profile record, the token estimate that every profile budget counts in,
// and the reading of a stored profile.
//
// Storage, rendering, understanding claims, the dynamic context and person
// blocks are not built yet. Each of those operations calls its slot in
// hooks.h; an empty slot answers "nothing" (no profile, no text, empty lists).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "doc_store/app_db.h"

namespace kyv::profile_store {

// Whom a profile describes: the owner of the desktop, or a person met on a
// channel (a peer) named by its transport and primary id.
struct ProfileSubject {
  enum class Kind { Owner, Peer };

  Kind kind = Kind::Owner;
  std::string transport;                    // Peer only
  std::string primary_id;                   // Peer only
  std::optional<std::string> display_name;  // Peer only

  static ProfileSubject owner() { return {}; }
  static ProfileSubject peer(std::string transport, std::string primary_id,
                             std::optional<std::string> display_name = std::nullopt) {
    return ProfileSubject{Kind::Peer, std::move(transport), std::move(primary_id), std::move(display_name)};
  }
  bool is_owner() const { return kind == Kind::Owner; }
  bool operator==(const ProfileSubject&) const = default;
};

// Normalised body texts ("body keys") that a render must leave out or has
// already shown elsewhere.
using BodyKeySet = std::set<std::string>;

struct ProfileSection {
  std::string text;
  int64_t updated_at = 0;  // epoch milliseconds
  std::string source = "unknown";
};

struct Profile {
  ProfileSubject subject;
  ProfileSection persona;
  ProfileSection focus;
  ProfileSection style;
  int64_t updated_at = 0;  // epoch milliseconds
  uint32_t version = 1;

  // The whole profile as prompt text.
  std::optional<std::string> render_for_prompt() const;
  // Within `token_budget`, without what `excluded_bodies` names and without
  // the focus entries in `focus_bodies`.
  std::optional<std::string> render_for_prompt_dedup(const BodyKeySet& excluded_bodies,
                                                     const BodyKeySet& focus_bodies,
                                                     uint64_t token_budget) const;
  // As render_for_prompt_dedup, choosing for the question `query`.
  std::optional<std::string> render_for_prompt_query_aware(const BodyKeySet& excluded_bodies,
                                                           const BodyKeySet& focus_bodies,
                                                           std::string_view query,
                                                           uint64_t token_budget) const;
};

// Token estimate of the profile budgets: Unicode white space counts 0, any
// other ASCII character 1, every other character 4; the sum divided by 4,
// rounded up.
uint64_t estimate_tokens(std::string_view text);

// The stored profile of the subject (the owner when `subject` is absent), or
// nothing when none is stored.
std::optional<Profile> read_profile(const doc_store::AppHandle& app,
                                    const std::optional<ProfileSubject>& subject);

}  // namespace kyv::profile_store
