// The technical-card file format: a UTF-8 Markdown file that begins with a
// YAML front matter between two "---" lines, then the body.
//
// Every card text the store, the index and the tools read goes through
// `parse_frontmatter`, and every card text they generate through
// `render_card_content`; both normalise the front matter, so a front matter
// is only ever seen in its normalised form, and reading a rendered card and
// rendering it again gives the same text.
//
// Reading uses yaml-cpp. Writing is our own emitter for this one fixed
// record: every key at the left margin in declaration order, texts plain
// where a plain scalar reads back as the same text, else single-quoted, as a
// "|-" literal block when they hold line feeds, and double-quoted with
// escapes when they hold a character none of those forms can carry.
//
// Everything here is pure: no files, no state; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::tc {

// The life state of a card. Written "candidate", "active", "stale",
// "replaced" (exact lower case) in YAML and JSON; a replaced card stays out
// of the card index.
enum class TechCardState { Candidate, Active, Stale, Replaced };
KYV_ENUM(TechCardState, {TechCardState::Candidate, "candidate"}, {TechCardState::Active, "active"},
         {TechCardState::Stale, "stale"}, {TechCardState::Replaced, "replaced"});

std::string_view state_name(TechCardState state);
std::optional<TechCardState> state_from_name(std::string_view name);

// The front matter, fields in the order they are written.
struct TechCardFrontmatter {
  std::string title;
  std::optional<std::string> kind;
  std::optional<std::string> description;
  std::optional<std::string> site;
  std::optional<std::string> task;
  std::vector<std::string> triggers;
  std::vector<std::string> tools;
  std::vector<std::string> preconditions;
  std::optional<float> confidence;
  std::optional<uint32_t> success_count;
  std::optional<uint32_t> failure_count;
  std::optional<std::string> last_verified_at;
  TechCardState state = TechCardState::Candidate;

  bool operator==(const TechCardFrontmatter&) const = default;
};

// A parsed card: its normalised front matter and its trimmed body.
struct ParsedCard {
  TechCardFrontmatter frontmatter;
  std::string body;
};

// The front end's parameters of a new card (command `create_tech_card`).
struct CreateTechCardParams {
  std::string title;
  std::optional<std::string> card_id;
  std::optional<std::string> site;
  std::optional<std::string> task;
};
KYV_RECORD(CreateTechCardParams, KYV_FIELD(title, "title"), KYV_FIELD(card_id, "cardId"), KYV_FIELD(site, "site"),
           KYV_FIELD(task, "task"));

inline constexpr std::string_view kTechCardKind = "tech_card";
inline constexpr std::string_view kNoOpeningDelimiter = "技术卡片必须以 YAML frontmatter 开头";
inline constexpr std::string_view kNoClosingDelimiter = "技术卡片缺少 frontmatter 结束分隔符 ---";
// "frontmatter 解析失败: {}" with the reader's text.
inline constexpr std::string_view kFrontmatterParseFailedPrefix = "frontmatter 解析失败: ";

Result<ParsedCard> parse_frontmatter(std::string_view text, std::string_view card_id);

TechCardFrontmatter normalize_frontmatter(std::string_view card_id, TechCardFrontmatter frontmatter);
// Trimmed (Unicode white space); none when none or blank.
std::optional<std::string> normalize_text_opt(const std::optional<std::string>& text);
// Trimmed entries, blanks dropped, and an entry dropped when its Unicode
// lower case equals that of one already kept (first spelling and order win).
std::vector<std::string> normalize_string_list(const std::vector<std::string>& items);

// The whole card text: "---\n{yaml}\n---\n\n{body}\n", or "---\n{yaml}\n---\n"
// when the trimmed body is empty.
Result<std::string> render_card_content(std::string_view card_id, const TechCardFrontmatter& frontmatter,
                                        std::string_view body);

// The text of a new card made from the front end's parameters.
Result<std::string> build_template_content(const CreateTechCardParams& params, std::string_view card_id);

// Readers of JSON argument values that patch a front matter; `name` is the
// argument's name in the messages.
Result<std::optional<uint32_t>> json_optional_u32(const Json& value, std::string_view name);
Result<std::optional<std::string>> json_optional_text(const Json& value, std::string_view name);
Result<std::string> json_required_text(const Json& value, std::string_view name);
Result<std::optional<TechCardState>> json_optional_state(const Json& value);
Result<std::vector<std::string>> json_optional_string_list(const Json& value, std::string_view name);

}  // namespace kyv::tc
