// Which attached background documents can be cited: distinct trimmed paths
// that are not blank and not "关注上下文", first occurrence first. The prompt,
// the citation registry and the seeded sources all number them in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vector_store/question_context.h"

namespace kyv::vector_store {

inline constexpr std::string_view kFocusContextTitle = "关注上下文";

std::vector<std::string> seedable_background_paths(const std::optional<std::vector<RagBackgroundDoc>>& docs);
uint64_t count_seedable_background_docs(const std::optional<std::vector<RagBackgroundDoc>>& docs);

}  // namespace kyv::vector_store
