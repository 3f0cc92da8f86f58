// A skill's texts: the draft the user edits, publishing it (the earlier
// published text archived under history/), the archived versions and
// rollback, the editor's read, and the lookups that give prompts a skill's
// text (with compiled-in fallbacks for a few ids).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/result.h"
#include "skills/store.h"

namespace kyv::skills {

inline constexpr std::size_t kDraftMaxBytes = 262144;

struct SkillVersionEntry {
  std::string path;  // relative to the history folder, "/"-separated
  uint64_t saved_at_secs = 0;
  bool operator==(const SkillVersionEntry&) const = default;
};
KYV_RECORD(SkillVersionEntry, KYV_FIELD(path, "path"), KYV_FIELD(saved_at_secs, "saved_at_secs"));

Result<void> save_skill_draft(const AppHandle& app, std::string_view skill_id, std::string_view content);
// `now_secs` stands in for the clock (tests); none reads it.
Result<void> publish_skill(const AppHandle& app, std::string_view skill_id,
                           std::optional<uint64_t> now_secs = std::nullopt);
Result<std::vector<SkillVersionEntry>> get_skill_versions(const AppHandle& app, std::string_view skill_id);
Result<void> rollback_skill_version(const AppHandle& app, std::string_view skill_id,
                                    std::string_view history_relative_path);
Result<std::string> get_skill_content(const AppHandle& app, std::string_view skill_id, bool prefer_draft);
std::optional<std::string> get_published_skill_text(const AppHandle& app, std::string_view skill_id);
// The published text when it holds more than white space, else the
// compiled-in fallback of the id, else none. Never fails.
std::optional<std::string> get_skill_text(const AppHandle& app, std::string_view skill_id);
// The compiled-in fallback text of an id, if it has one.
std::optional<std::string_view> builtin_fallback_text(std::string_view skill_id);

// "<stem>_<secs>.<ext>" under the skill's parent folder, relative to history/.
std::string history_relative_name(std::string_view file_path, uint64_t secs);

}  // namespace kyv::skills
