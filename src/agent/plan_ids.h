// Plan identifiers: a top-level name, then one "step-N" segment per level of
// sub-plan ("p/step-2/step-0"). The identifier is also the plan's folder
// path under "agent-plans", so every plan path goes through
// `validate_plan_id` first. Nothing here touches the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kyv::agent::plan_ids {

inline constexpr std::size_t kMaxPlanIdSegments = 24;

// Nothing, or the text of the first rule the id breaks.
Result<void> validate_plan_id(std::string_view plan_id);

// True when the id is valid and, as given (untrimmed), contains "/step-".
bool is_sub_plan_id(std::string_view plan_id);

// (parent id, step) of a sub-plan id; the other pieces are not checked.
std::optional<std::pair<std::string, std::uint32_t>> plan_id_parent_and_step(std::string_view plan_id);

// The step number of a segment "step-N" ("+" allowed, ASCII digits, at most
// 4294967295), or nothing.
std::optional<std::uint32_t> parse_step_segment(std::string_view segment);

// The pieces of an id split at "/" as written: untrimmed, empty ones kept.
std::vector<std::string_view> pieces_as_written(std::string_view plan_id);

// The pieces of an id split at "/", trimmed of white space, empty ones dropped.
std::vector<std::string_view> trimmed_pieces(std::string_view plan_id);

}  // namespace kyv::agent::plan_ids
