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
#include <variant>
#include <vector>

#include "core/decode.h"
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

// The JSON form of a subject: {"kind": "owner"} or {"kind": "peer",
// "transport", "primaryId", "displayName" (left out when absent)}.
namespace wire {
struct OwnerSubject {};
KYV_RECORD(OwnerSubject);
struct PeerSubject {
  std::string transport;
  std::string primary_id;
  std::optional<std::string> display_name;
};
KYV_RECORD(PeerSubject, KYV_FIELD(transport, "transport"), KYV_FIELD(primary_id, "primaryId"),
           KYV_FIELD(display_name, "displayName").omit_if_none());
struct ProfileSubject {
  std::variant<OwnerSubject, PeerSubject> value;
};
KYV_TAGGED(ProfileSubject, "kind", "owner", "peer");
}  // namespace wire

}  // namespace kyv::profile_store

namespace kyv::decode {

template <>
struct Codec<profile_store::ProfileSubject> {
  using Wire = profile_store::wire::ProfileSubject;
  static std::string expected() { return Codec<Wire>::expected(); }
  static Result<void> read(const Json& v, profile_store::ProfileSubject& out) {
    Wire wire;
    KYV_TRY_VOID(Codec<Wire>::read(v, wire));
    if (auto* peer = std::get_if<profile_store::wire::PeerSubject>(&wire.value)) {
      out = profile_store::ProfileSubject::peer(std::move(peer->transport), std::move(peer->primary_id),
                                                std::move(peer->display_name));
    } else {
      out = profile_store::ProfileSubject::owner();
    }
    return ok();
  }
  static Json write(const profile_store::ProfileSubject& subject) {
    Wire wire;
    if (!subject.is_owner())
      wire.value = profile_store::wire::PeerSubject{subject.transport, subject.primary_id, subject.display_name};
    return Codec<Wire>::write(wire);
  }
};

}  // namespace kyv::decode

namespace kyv::profile_store {

// Where a section's text came from.
enum class ProfileSource { Unknown, UserExplicit, LlmStrong, LlmWeakPromoted, LlmPhase, ManualSettings };
KYV_ENUM(ProfileSource, {ProfileSource::Unknown, "unknown"}, {ProfileSource::UserExplicit, "user_explicit"},
         {ProfileSource::LlmStrong, "llm_strong"}, {ProfileSource::LlmWeakPromoted, "llm_weak_promoted"},
         {ProfileSource::LlmPhase, "llm_phase"}, {ProfileSource::ManualSettings, "manual_settings"});

// Normalised body texts ("body keys") that a render must leave out or has
// already shown elsewhere.
using BodyKeySet = std::set<std::string>;

struct ProfileSection {
  std::string text;
  int64_t updated_at = 0;  // epoch milliseconds
  ProfileSource source = ProfileSource::Unknown;
  bool operator==(const ProfileSection&) const = default;
};
KYV_RECORD(ProfileSection, KYV_FIELD(text, "text"), KYV_FIELD(updated_at, "updatedAt"), KYV_FIELD(source, "source"));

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
KYV_RECORD(Profile, KYV_FIELD(subject, "subject"), KYV_FIELD(persona, "persona"), KYV_FIELD(focus, "focus"),
           KYV_FIELD(style, "style"), KYV_FIELD(updated_at, "updatedAt"), KYV_FIELD(version, "version"));

// Token estimate of the profile budgets: Unicode white space counts 0, any
// other ASCII character 1, every other character 4; the sum divided by 4,
// rounded up (saturating).
uint64_t estimate_tokens(std::string_view text);

// The trimmed text cut before the first character that takes its units above
// 4 × budget; trimmed again, no mark added.
std::string truncate_to_tokens(std::string_view text, uint64_t budget);

// Removes the relative-time words that go stale ("今天", "下周", …) and then
// white space and edge punctuation at both ends.
std::string strip_relative_time_markers(std::string_view text);

// The pieces of a section text between "\n" and "；", trimmed, empty ones
// dropped.
std::vector<std::string> section_segments(std::string_view text);

// A section text cut to `budget`, split into segments at "\n" and "；",
// each cleaned of relative-time words; empty segments, those whose body key is
// in `exact` and those whose key contains a member (two or more characters)
// of `containing` are dropped; the rest joined with "；".
std::string normalize_section_text_excluding(std::string_view text, uint64_t budget, const BodyKeySet& exact,
                                             const BodyKeySet& containing);

// Whether two statements say the same thing: the text trimmed, lower-cased,
// only letters and digits kept.
std::string body_key(std::string_view text);

// The stored profile of the subject (the owner when `subject` is absent), or
// nothing when none is stored.
std::optional<Profile> read_profile(const doc_store::AppHandle& app,
                                    const std::optional<ProfileSubject>& subject);

}  // namespace kyv::profile_store

namespace kyv::user_understanding {

// Lower-cased ASCII words of two or more characters and every pair of
// adjacent ideographs (U+3400–U+9FFF) of the text.
std::set<std::string> relevance_tokens(std::string_view text);

// 30 when one normalised text contains the other (question of two or more
// characters), plus 5 for every relevance token the two share.
uint64_t understanding_relevance_score(std::string_view question, std::string_view text);

}  // namespace kyv::user_understanding
