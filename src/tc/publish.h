// A card after its draft: publishing (the replaced copy kept in history),
// state changes, the history versions and rollback, deletion. The file
// steps of each operation run under the card's lock; each of the four
// changing operations then brings the card's index entry in line with its
// published copy, and that step's error is the operation's error although
// the files have already changed.
//
// History copies are named by the backup's Unix second, "{secs}.md"; a
// second backup in the same second gets "{secs}-1.md", "{secs}-2.md", ...,
// so no published version is ever overwritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/result.h"
#include "tc/store.h"

namespace kyv::tc {

inline constexpr std::string_view kNoDraftToPublish = "无草稿可发布";
inline constexpr std::string_view kEmptyBody = "正文不能为空";
inline constexpr std::string_view kEmptyBodyForActive =
    "正文不能为空：请先填写正文后再将卡片设为 active（需发布后才能纳入检索）";
inline constexpr std::string_view kVersionMissing = "历史版本不存在";

// One history version of a card.
struct TechCardVersionEntry {
  std::string path;  // "{cardId}/{file name}", relative to the history folder
  uint64_t saved_at_secs = 0;
};
KYV_RECORD(TechCardVersionEntry, KYV_FIELD(path, "path"), KYV_FIELD(saved_at_secs, "savedAtSecs"));

// Copies the published file into the card's history folder; nothing when
// there is no published file. Call with the card's lock held.
Result<void> backup_current_published(const AppHandle& app, std::string_view card_id, const Path& published);
// Rewrites one card file with a new state in the renderer's form; gives the
// new text. Call with the card's lock held.
Result<std::string> write_state_to_path(std::string_view card_id, const Path& path, TechCardState state);

Result<void> publish_tech_card(const AppHandle& app, std::string_view card_id);
Result<void> update_tech_card_status(const AppHandle& app, std::string_view card_id, TechCardState state);
// Newest first.
Result<std::vector<TechCardVersionEntry>> get_tech_card_versions(const AppHandle& app, std::string_view card_id);
Result<void> rollback_tech_card_version(const AppHandle& app, std::string_view card_id,
                                        std::string_view history_relative_path);
Result<void> delete_tech_card(const AppHandle& app, std::string_view card_id);

}  // namespace kyv::tc
