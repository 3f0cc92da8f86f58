// Changing a card in memory: patches, typed relations, the person helpers.
// Nothing here reads or writes a file; callers load the card, change it and
// write it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "memory_records/entity_card.h"

namespace kyv::memory {

// Applies the patch keys in ascending byte order; a proposed summary becomes
// a pending candidate. Ends with `status` "draft" and `updatedAt` now, even
// for an empty patch. Unknown keys and values are ignored.
void apply_entity_patch(EntityCard& card, const Json& patch);

// The text a summary value of a patch proposes: a string; an object's
// "content", else "text", else "summary" (the first present decides; the
// object's compact JSON when that member is no string or none exists); any
// other value's compact JSON.
std::string patch_summary_text(const Json& value);

// One more than the greatest version among all candidates (any status), or
// than the canonical version when there is none; stops at 4294967295.
uint32_t next_candidate_version(const EntityCard& card);

// Appends the relation, or updates the first one of the same type and
// target: "same_as" keeps the existing one, other types take the new label.
void add_or_replace_relation(EntityCard& card, EntityRelation relation);

// "related_to", "part_of" or "same_as" (trimmed, exact); anything else gives
// "related_to" and a warning line on standard error.
std::string normalize_relation_type(std::string_view type);

}  // namespace kyv::memory

namespace kyv::memory::entity {

// Trimmed, then at most the first `limit` characters (no marker).
std::string truncate_person_text_field(std::string_view text, size_t limit);

// The existing tags (trimmed, blanks dropped) followed by the incoming ones
// that are not blank and not already present.
std::vector<std::string> merge_person_tags(const std::vector<std::string>& existing,
                                           const std::vector<std::string>& incoming);

// The person card whose trimmed, lower-cased name or an alias equals the
// trimmed, lower-cased name; the newest of several (first of equals).
const EntityCard* find_person_by_name(const std::vector<EntityCard>& cards, std::string_view name);

}  // namespace kyv::memory::entity
