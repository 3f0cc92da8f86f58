// The stored profiles: the owner's profile file, which is read, patched,
// replaced and reset, and the legacy peer profiles, which are only read,
// listed and deleted.
//
// Files: <app data>/memory/profiles/owner.json and
// <app data>/memory/profiles/peer/<transport>/<primary id>.json, both names
// made safe by `safe_component`; pretty JSON without a final line feed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "profile_store/profile_store.h"

namespace kyv::profile_store {

// The token budgets of the three sections.
inline constexpr uint64_t kPersonaTokenBudget = 333;
inline constexpr uint64_t kFocusTokenBudget = 417;
inline constexpr uint64_t kStyleTokenBudget = 250;

inline constexpr const char* kPeerProfileReadOnlyText =
    "旧 Peer Profile 已只读；具名对方画像必须写入人物档案，无名对方画像必须先解析姓名";

// A requested change: a missing or null text leaves its section alone; an
// empty text clears it. No source means "manual_settings".
struct ProfilePatch {
  std::optional<std::string> persona;
  std::optional<std::string> focus;
  std::optional<std::string> style;
  std::optional<ProfileSource> source;
};
KYV_RECORD(ProfilePatch, KYV_FIELD(persona, "persona"), KYV_FIELD(focus, "focus"), KYV_FIELD(style, "style"),
           KYV_FIELD(source, "source"));

// One stored peer profile in a listing.
struct PeerProfileSummary {
  ProfileSubject subject;
  std::string transport;
  std::string primary_id;
  std::optional<std::string> display_name;
  int64_t updated_at = 0;
};
KYV_RECORD(PeerProfileSummary, KYV_FIELD(subject, "subject"), KYV_FIELD(transport, "transport"),
           KYV_FIELD(primary_id, "primaryId"), KYV_FIELD(display_name, "displayName").omit_if_none(),
           KYV_FIELD(updated_at, "updatedAt"));

// Where a profile write for a subject must go.
struct ProfileWriteDestination {
  enum class Kind { Owner, NamedPeer, UnresolvedPeer };
  Kind kind = Kind::Owner;
  std::string name;  // NamedPeer: the trimmed display name
  bool operator==(const ProfileWriteDestination&) const = default;
};

struct PatchOutcome {
  Profile profile;
  std::vector<std::string> changed;  // "persona", "focus", "style" in that order
};

// <app data>/memory/profiles, created with its parents.
Result<std::filesystem::path> profiles_dir(const doc_store::AppHandle& app);
// owner.json, or peer/<transport>/<primary id>.json (the transport folder is
// created, for reads too).
Result<std::filesystem::path> profile_path(const doc_store::AppHandle& app, const ProfileSubject& subject);
// The trimmed text with every byte outside [A-Za-z0-9._-] written "_HH";
// "unknown" when blank; a text of dots only has each dot written "_2E".
std::string safe_component(std::string_view text);

// The stored profile with the requested subject in place (a peer keeps the
// first human display name of the request and the file), version 1; the
// default profile of the subject when no file exists (nothing is written).
Result<Profile> read_profile(const doc_store::AppHandle& app, const ProfileSubject& subject);
// Applies the patch to the owner profile; peers are refused before any file
// is touched. Writes only when a section changed.
Result<PatchOutcome> patch_profile(const doc_store::AppHandle& app, const ProfileSubject& subject,
                                   const ProfilePatch& patch);
// Writes the whole profile for the subject (version 1, a stamp ≤ 0 becomes
// now, sections normalised) and reports an owner write to device sync.
Result<Profile> write_profile(const doc_store::AppHandle& app, const ProfileSubject& subject, const Profile& profile);
// A remote owner profile that won: written with its positive stamp kept.
Result<Profile> replace_owner_profile(const doc_store::AppHandle& app, const Profile& profile);
// The human display name stored in a peer's file, if any. Never fails.
std::optional<std::string> peer_stored_display_name(const doc_store::AppHandle& app, std::string_view transport,
                                                    std::string_view primary_id);
ProfileWriteDestination profile_write_destination(const ProfileSubject& subject);

Result<Profile> profile_get(const doc_store::AppHandle& app, const ProfileSubject& subject);
Result<Profile> profile_set(const doc_store::AppHandle& app, const ProfileSubject& subject, const ProfilePatch& patch);
// Deletes the subject's file; none stored is success.
Result<void> profile_reset(const doc_store::AppHandle& app, const ProfileSubject& subject);
// Every parsable peer profile below peer/<transport>/, newest first.
Result<std::vector<PeerProfileSummary>> profile_list_peers(const doc_store::AppHandle& app);

}  // namespace kyv::profile_store
