#include "agent/plan_paths.h"

#include <string>

namespace kyv::agent::plan_paths {

Result<std::filesystem::path> step_dir(const doc_store::AppHandle&, std::string_view, std::uint32_t) {
  return fail(std::string(kPlanPathsUnavailableText));
}

}  // namespace kyv::agent::plan_paths
