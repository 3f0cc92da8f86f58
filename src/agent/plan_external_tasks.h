// Plug-in tasks that outlive the plan step that started them: recorded in the
// plan's completion gate, and moving the plan on when they end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/plan_records.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent {

inline constexpr std::string_view kExternalTaskTerminalEvent = "agent-plan-external-task-terminal";

// Records (or replaces, by task id) a running task and the plan's "download"
// requirement. Plan id "rag" or blank: nothing.
Result<void> record_plan_external_task(const doc_store::AppHandle& app, std::string_view plan_id,
                                       std::uint32_t step_index, std::string_view task_id, std::string_view plugin_id,
                                       std::string_view tool_id, std::optional<std::string> feed_url,
                                       std::string_view request_id, std::optional<std::string> session_id);

// Records a task's end, moves the plan's status, sends the status and
// terminal events, and starts the resume when the plan runs again and no
// executor holds it. An unknown task id or plan "rag": nothing.
Result<void> finish_plan_external_task(const doc_store::AppHandle& app, std::string_view plan_id,
                                       std::string_view task_id, std::string_view status,
                                       std::vector<PlanArtifactRef> artifacts,
                                       std::optional<std::string> error_message);

}  // namespace kyv::agent
