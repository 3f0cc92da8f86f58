// Step and plan worklogs: "worklog.jsonl" in a step's folder (every built-in
// tool call leaves a "start" and a "done"/"error" line; metrics, step output,
// gate and rollback lines) and in a plan's folder ("plan_completed").
//
// Lines are numbered JSON objects with keys in ascending byte order (see
// numbered_jsonl.h): `seq`, `ts`, `origin` (step worklogs only), `event`,
// `ref_path` when given, then the payload's members replacing them.
// Assistant turns run their tools as plan "rag", step 0: their calls all go
// to that one worklog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::worklog {

inline constexpr std::string_view kWorklogFileName = "worklog.jsonl";
inline constexpr std::size_t kToolCallSummaryMaxChars = 300;

// Appends to the worklog of a plan step; the step folder's error text is
// returned unchanged and nothing is written.
Result<void> worklog_append(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                            std::string_view origin, std::string_view event, std::optional<std::string> ref_path,
                            Json payload);

Result<void> worklog_append_in_step_dir(const std::filesystem::path& step_dir, std::string_view origin,
                                        std::string_view event, std::optional<std::string> ref_path,
                                        const Json& payload);

// A "plan_completed" right after another "plan_completed" (the last
// non-blank line) is not written again.
Result<void> plan_root_worklog_append_for_plan_dir(const std::filesystem::path& plan_dir, std::string_view event,
                                                   std::optional<std::string> ref_path, const Json& payload);

// Records the end of a built-in tool call ({tool, phase, summary,
// result_chars}, origin "executor", event "tool_call") and gives the text
// back unchanged; a failed write is dropped.
std::string worklog_tool_call_done(const doc_store::AppHandle& app, std::string_view plan_id,
                                   std::uint32_t step_index, std::string_view tool, std::string text);

// "error" for the failure prefixes of tool texts, else "done".
std::string_view tool_call_phase(std::string_view text);

// The first 300 characters; past that, trailing white space removed and "…".
std::string tool_call_summary(std::string_view text);

// Whether a status text of the file-write tool reports a successful write.
bool fw_status_text_is_success(std::string_view text);

// Whether the step folder's worklog shows a successful file-write call.
bool worklog_has_successful_fw(const std::filesystem::path& step_dir);

// The brief of a call's arguments: {"tool": name, ...the fields its rule
// records}, keys in ascending order.
Json build_tool_call_detail(std::string_view tool_name, const Json& arguments);

}  // namespace kyv::agent::worklog
