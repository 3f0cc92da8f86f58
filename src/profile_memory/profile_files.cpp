#include "profile_memory/profile_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "channel_archive/display_names.h"
#include "core/files.h"
#include "core/utf8.h"
#include "memory_paths/memory_paths.h"
#include "profile_memory/hooks.h"

namespace kyv::profile_store {

namespace fs = std::filesystem;

namespace {

// Held from the read to the write of every change of a profile file, so two
// patches never lose each other's sections.
std::mutex& profile_lock() {
  static std::mutex lock;
  return lock;
}

std::string normalized(std::string_view text, uint64_t budget) {
  return normalize_section_text_excluding(text, budget, {}, {});
}

Profile default_profile(const ProfileSubject& subject) {
  Profile profile;
  profile.subject = subject;
  return profile;
}

// The trimmed name when it may be shown as a person's name.
std::optional<std::string> human_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string_view trimmed = utf8::trim(*name);
  if (trimmed.empty() || !channel_archive::is_human_channel_display_name(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

Result<Profile> parse_profile(std::string_view text) { return decode::decode_text<Profile>(text); }

Result<Profile> write_profile_unlocked(const doc_store::AppHandle& app, const ProfileSubject& subject,
                                       const Profile& profile) {
  KYV_TRY(auto path, profile_path(app, subject));
  KYV_TRY_VOID(memory::ensure_dir(path.parent_path()));
  Profile copy = profile;
  copy.subject = subject;
  copy.version = 1;
  if (copy.updated_at <= 0) copy.updated_at = memory::now_millis();
  copy.persona.text = normalized(copy.persona.text, kPersonaTokenBudget);
  copy.focus.text = normalized(copy.focus.text, kFocusTokenBudget);
  copy.style.text = normalized(copy.style.text, kStyleTokenBudget);
  KYV_TRY_VOID(files::write_json_atomic(path, decode::to_json(copy), files::JsonStyle::Pretty));
  if (subject.is_owner()) {
    if (auto sync = profile_memory::hooks().on_profile_owner_upsert) sync(app, copy);
  }
  return copy;
}

}  // namespace

Result<fs::path> profiles_dir(const doc_store::AppHandle& app) {
  KYV_TRY(auto root, memory::memory_root_dir(app));
  fs::path dir = root / "profiles";
  KYV_TRY_VOID(memory::ensure_dir(dir));
  return dir;
}

Result<fs::path> profile_path(const doc_store::AppHandle& app, const ProfileSubject& subject) {
  KYV_TRY(auto dir, profiles_dir(app));
  if (subject.is_owner()) return dir / "owner.json";
  fs::path transport_dir = dir / "peer" / safe_component(subject.transport);
  KYV_TRY_VOID(memory::ensure_dir(transport_dir));
  return transport_dir / fmt::format("{}.json", safe_component(subject.primary_id));
}

std::string safe_component(std::string_view text) {
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) return "unknown";
  if (trimmed.find_first_not_of('.') == std::string_view::npos) {
    std::string dots;
    for (size_t i = 0; i < trimmed.size(); ++i) dots += "_2E";
    return dots;
  }
  std::string out;
  for (unsigned char b : trimmed) {
    const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '.' || b == '_';
    if (keep) {
      out += static_cast<char>(b);
    } else {
      out += fmt::format("_{:02X}", b);
    }
  }
  return out;
}

Result<Profile> read_profile(const doc_store::AppHandle& app, const ProfileSubject& subject) {
  KYV_TRY(auto path, profile_path(app, subject));
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return default_profile(subject);
  KYV_TRY(auto text, files::read_file(path));
  KYV_TRY(Profile profile, parse_profile(text));
  if (subject.is_owner()) {
    profile.subject = ProfileSubject::owner();
  } else if (!profile.subject.is_owner()) {
    auto name = human_name(subject.display_name);
    if (!name) name = human_name(profile.subject.display_name);
    profile.subject = ProfileSubject::peer(subject.transport, subject.primary_id, std::move(name));
  } else {
    profile.subject = subject;
  }
  profile.version = 1;
  return profile;
}

Result<PatchOutcome> patch_profile(const doc_store::AppHandle& app, const ProfileSubject& subject,
                                   const ProfilePatch& patch) {
  if (!subject.is_owner()) return fail(kPeerProfileReadOnlyText);
  std::lock_guard guard(profile_lock());
  KYV_TRY(Profile profile, read_profile(app, ProfileSubject::owner()));
  const int64_t now = memory::now_millis();
  const ProfileSource source = patch.source.value_or(ProfileSource::ManualSettings);
  PatchOutcome out;
  auto apply = [&](const std::optional<std::string>& text, ProfileSection& section, uint64_t budget,
                   const char* name) {
    if (!text) return;
    std::string next = normalized(*text, budget);
    if (next == section.text) return;
    section = ProfileSection{std::move(next), now, source};
    out.changed.push_back(name);
  };
  apply(patch.persona, profile.persona, kPersonaTokenBudget, "persona");
  apply(patch.focus, profile.focus, kFocusTokenBudget, "focus");
  apply(patch.style, profile.style, kStyleTokenBudget, "style");
  if (out.changed.empty()) {
    out.profile = std::move(profile);
    return out;
  }
  profile.updated_at = now;
  KYV_TRY(out.profile, write_profile_unlocked(app, ProfileSubject::owner(), profile));
  return out;
}

Result<Profile> write_profile(const doc_store::AppHandle& app, const ProfileSubject& subject, const Profile& profile) {
  std::lock_guard guard(profile_lock());
  return write_profile_unlocked(app, subject, profile);
}

Result<Profile> replace_owner_profile(const doc_store::AppHandle& app, const Profile& profile) {
  Profile copy = profile;
  copy.subject = ProfileSubject::owner();
  return write_profile(app, ProfileSubject::owner(), copy);
}

std::optional<std::string> peer_stored_display_name(const doc_store::AppHandle& app, std::string_view transport,
                                                    std::string_view primary_id) {
  const std::string_view t = utf8::trim(transport);
  const std::string_view id = utf8::trim(primary_id);
  if (t.empty() || id.empty()) return std::nullopt;
  auto path = profile_path(app, ProfileSubject::peer(std::string(t), std::string(id)));
  if (!path) return std::nullopt;
  auto text = files::read_file_if_exists(*path);
  if (!text || !*text) return std::nullopt;
  auto profile = parse_profile(**text);
  if (!profile || profile->subject.is_owner()) return std::nullopt;
  return human_name(profile->subject.display_name);
}

ProfileWriteDestination profile_write_destination(const ProfileSubject& subject) {
  if (subject.is_owner()) return {ProfileWriteDestination::Kind::Owner, {}};
  if (subject.display_name) {
    const std::string_view name = utf8::trim(*subject.display_name);
    if (!name.empty()) return {ProfileWriteDestination::Kind::NamedPeer, std::string(name)};
  }
  return {ProfileWriteDestination::Kind::UnresolvedPeer, {}};
}

Result<Profile> profile_get(const doc_store::AppHandle& app, const ProfileSubject& subject) {
  return read_profile(app, subject);
}

Result<Profile> profile_set(const doc_store::AppHandle& app, const ProfileSubject& subject,
                            const ProfilePatch& patch) {
  KYV_TRY(auto outcome, patch_profile(app, subject, patch));
  return std::move(outcome.profile);
}

Result<void> profile_reset(const doc_store::AppHandle& app, const ProfileSubject& subject) {
  std::lock_guard guard(profile_lock());
  KYV_TRY(auto path, profile_path(app, subject));
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return ok();
}

namespace {

// The entries of a folder in listing order; any failure is the system's text.
Result<std::vector<fs::directory_entry>> entries_of(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  std::vector<fs::directory_entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    out.push_back(*it);
  }
  if (ec) return fail(ec.message());
  return out;
}

// The entry's own type (links are not followed).
Result<fs::file_type> type_of(const fs::directory_entry& entry) {
  std::error_code ec;
  const auto status = entry.symlink_status(ec);
  if (ec) return fail(ec.message());
  return status.type();
}

}  // namespace

Result<std::vector<PeerProfileSummary>> profile_list_peers(const doc_store::AppHandle& app) {
  KYV_TRY(auto dir, profiles_dir(app));
  const fs::path peer_dir = dir / "peer";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(peer_dir, ec))) return std::vector<PeerProfileSummary>{};
  std::vector<PeerProfileSummary> out;
  KYV_TRY(auto transports, entries_of(peer_dir));
  for (const auto& transport : transports) {
    KYV_TRY(auto type, type_of(transport));
    if (type != fs::file_type::directory) continue;
    KYV_TRY(auto files_in, entries_of(transport.path()));
    for (const auto& file : files_in) {
      KYV_TRY(auto file_type, type_of(file));
      if (file_type != fs::file_type::regular) continue;
      KYV_TRY(auto text, files::read_file(file.path()));
      auto profile = parse_profile(text);
      if (!profile || profile->subject.is_owner()) continue;
      const ProfileSubject& s = profile->subject;
      out.push_back(PeerProfileSummary{s, s.transport, s.primary_id, s.display_name, profile->updated_at});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const PeerProfileSummary& a, const PeerProfileSummary& b) { return a.updated_at > b.updated_at; });
  return out;
}

}  // namespace kyv::profile_store
