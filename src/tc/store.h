// The technical-card store: Markdown files under "tech_cards" in the
// shell's per-application data directory (KYVEDITOR_APP_DATA_DIR does not
// move it):
//
//   published/<cardId>.md          the published copy
//   drafts/<cardId>.md             the working draft
//   history/<cardId>/<secs>.md     earlier published copies
//
// The folder listing is the catalogue: nothing is cached, every call reads
// the files afresh. Every card file is written whole through the core
// atomic writer (its temporary "<path>.tmp" never ends in ".md", so scans do
// not see it), and every change of a card's files runs under that card's
// process-wide lock (`CardWriteLock`), so a command and a tool changing one
// card cannot interleave. No card file larger than 16 MiB is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/decode.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "tc/format.h"
#include "core/keyed_lock.h"

namespace kyv::tc {

using AppHandle = doc_store::AppHandle;
using Path = std::filesystem::path;

inline constexpr std::string_view kBuiltinCardId = "website-exploration-deep-skill";
inline constexpr std::size_t kMaxDraftBytes = 262144;
inline constexpr std::uint64_t kMaxCardFileBytes = 16u * 1024 * 1024;

inline constexpr std::string_view kNoDataDir = "cannot resolve the application data directory";
inline constexpr std::string_view kInvalidCardId = "card_id 非法，请使用英文、数字、连字符或下划线";
inline constexpr std::string_view kEmptyCardId = "card_id 不能为空";
inline constexpr std::string_view kEmptyTitle = "标题不能为空";
inline constexpr std::string_view kCardExists = "技术卡片已存在，请更换 card_id 或标题";
inline constexpr std::string_view kEmptyContent = "内容不能为空";
inline constexpr std::string_view kContentTooLong = "内容超过长度上限";
inline constexpr std::string_view kCardMissing = "技术卡片不存在";
inline constexpr std::string_view kListParseFailed = "frontmatter 解析失败";

// How a listed card's content reads.
enum class TechCardStatus { Ok, MissingContent, DraftOnly, InvalidContent };
KYV_ENUM(TechCardStatus, {TechCardStatus::Ok, "ok"}, {TechCardStatus::MissingContent, "missing_content"},
         {TechCardStatus::DraftOnly, "draft_only"}, {TechCardStatus::InvalidContent, "invalid_content"});

// One row of the card list.
struct TechCardListEntry {
  std::string card_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> site;
  std::optional<std::string> task;
  TechCardState state = TechCardState::Candidate;
  std::optional<float> confidence;  // written null when absent or not finite
  uint32_t success_count = 0;
  uint32_t failure_count = 0;
  std::optional<std::string> last_verified_at;
  bool has_published = false;
  bool has_draft = false;
  TechCardStatus status = TechCardStatus::MissingContent;
};
KYV_RECORD(TechCardListEntry, KYV_FIELD(card_id, "cardId"), KYV_FIELD(title, "title"),
           KYV_FIELD(description, "description"), KYV_FIELD(site, "site"), KYV_FIELD(task, "task"),
           KYV_FIELD(state, "state"), KYV_FIELD(confidence, "confidence"), KYV_FIELD(success_count, "successCount"),
           KYV_FIELD(failure_count, "failureCount"), KYV_FIELD(last_verified_at, "lastVerifiedAt"),
           KYV_FIELD(has_published, "hasPublished"), KYV_FIELD(has_draft, "hasDraft"),
           KYV_FIELD(status, "status"));

// A card loaded for the agent's tools; the flags describe both files.
struct LoadedTechCard {
  TechCardFrontmatter frontmatter;
  std::string body;
  bool has_draft = false;
  bool has_published = false;
};

// Holds the process-wide lock of one card id for its file steps (never
// across an index step).
class CardWriteLock {
 public:
  explicit CardWriteLock(std::string_view card_id);

 private:
  KeyedLocks::Guard guard_;
};

// The clock that names history copies and time-based ids (tests install one).
void set_tech_card_clock(ClockFunction clock);
using ScopedTechCardClock = ScopedClockOf<&set_tech_card_clock>;
// Whole seconds since the Unix epoch (0 before it).
uint64_t now_unix_seconds();

Result<Path> tech_cards_root(const AppHandle& app);
Result<Path> draft_path(const AppHandle& app, std::string_view card_id);
Result<Path> published_path(const AppHandle& app, std::string_view card_id);
Result<Path> history_card_dir(const AppHandle& app, std::string_view card_id);

// "published", "drafts", "history", then the built-in card when its
// published file does not exist (an existing file is never overwritten).
Result<void> ensure_tech_cards_dirs(const AppHandle& app);
// The built-in card's whole text.
std::string_view builtin_card_text();

Result<std::string> validate_card_id(std::string_view text);
Result<std::string> derive_card_id(const CreateTechCardParams& params);

// None when the path's metadata cannot be read (normally: no such file);
// the whole file when it is a readable UTF-8 file of at most 16 MiB;
// otherwise the error text.
Result<std::optional<std::string>> read_if_exists(const Path& path);
// The same bounds without the UTF-8 check: the bytes of a file being copied.
Result<std::optional<std::string>> read_bytes_if_exists(const Path& path);
// Writes one card file whole (atomic), creating its folder.
Result<void> write_card_file(const Path& path, std::string_view bytes);
// Whether the path's metadata can be read.
bool path_exists(const Path& path);

// The stems of the entries named "<stem>.md" (valid UTF-8), sorted bytewise,
// once each; an empty list when the folder does not exist.
Result<std::vector<std::string>> scan_card_ids_in(const Path& folder);
bool contains_ignore_case(std::string_view haystack, std::string_view needle);

Result<std::string> create_tech_card(const AppHandle& app, const CreateTechCardParams& params);
Result<void> write_card_draft(const AppHandle& app, std::string_view card_id, const TechCardFrontmatter& frontmatter,
                              std::string_view body);
Result<void> save_tech_card_draft(const AppHandle& app, std::string_view card_id, std::string_view content);
Result<std::string> get_tech_card_content(const AppHandle& app, std::string_view card_id, bool prefer_draft);
Result<std::optional<LoadedTechCard>> load_card_content(const AppHandle& app, std::string_view card_id,
                                                        bool prefer_draft);
Result<std::optional<ParsedCard>> published_card_frontmatter(const AppHandle& app, std::string_view card_id);
Result<std::vector<TechCardListEntry>> list_tech_cards(const AppHandle& app);

}  // namespace kyv::tc
