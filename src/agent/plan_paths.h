// Where a plan step keeps its files.
//
// The plan store is not part of this build yet: every look-up fails with
// kPlanPathsUnavailableText.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::plan_paths {

inline constexpr std::string_view kPlanPathsUnavailableText = "plan paths are not available in this build";

// The directory of one plan step; computed only, nothing is created.
Result<std::filesystem::path> step_dir(const doc_store::AppHandle& app, std::string_view plan_id,
                                       std::uint32_t step_index);

}  // namespace kyv::agent::plan_paths
