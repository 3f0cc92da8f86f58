// The single-agent continuation: when a long tool-using run presses on the
// model's context window, the model condenses the run so far into a handoff
// text, and the run goes on as its next generation with a short message list
// (its system message, the handoff text and the current goal). Every handoff
// is logged on standard error and appended to a JSON Lines file.
//
// Messages are JSON values in their request form ({"role", "content", ...}).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent_continuation {

inline constexpr double kDefaultPressureRatio = 0.85;
inline constexpr std::size_t kMaxPreservedMediaMessages = 4;

// The system message of the handoff request.
inline constexpr std::string_view kHandoffSystemText =
    "你是「单智能体续跑」交接助手。用户会给你一段智能体与工具交互的摘录。\n"
    "请输出**唯一一段 JSON**（不要 markdown 代码围栏），字段：\n"
    "\"summary\"：字符串，已确认的事实与结论；\n"
    "\"open_questions\"：字符串数组，尚未解决或待验证的点；\n"
    "\"next_actions\"：字符串数组，建议下一步动作；\n"
    "\"partial_outputs\"：字符串，已产出的草稿、路径或半成品说明（可为空字符串）。\n"
    "只输出 JSON，不要其他文字。";

// KYV_AGENT_CONTINUATION_ENABLED: on unless "0", "no", "off" or "false".
bool continuation_enabled_from_env();
// KYV_AGENT_CONTINUATION_PRESSURE_RATIO clamped to 0.5..0.95; 0.85 when
// unset or not a number. NaN stays NaN (the threshold is then 0).
double pressure_ratio_from_env();
// window × ratio, truncated; NaN or negative gives 0.
std::uint64_t handoff_threshold(std::uint64_t window, double ratio);
// window × 0.42, truncated, at least 4000.
std::size_t transcript_limit(std::uint64_t window);

// True when the conversation's estimate is above the pressure threshold of
// the chat context window.
bool should_run_handoff(const doc_store::AppHandle& app, const Json& messages);

// The run as one transcript, at most about `limit` characters: the head and
// the tail kept, the middle replaced by a marker that counts what was left out.
std::string flatten_messages_for_handoff(const Json& messages, std::size_t limit);

// Asks the chat model for the handoff text.
Result<std::string> generate_handoff_blob(const doc_store::AppHandle& app, std::string_view task,
                                          std::string_view transcript);

// The answer without its code fence.
std::string normalize_handoff_output(std::string_view answer);

// Copies of the last `max_count` user messages carrying an image or audio
// part, in their original order.
Json preserve_recent_media_messages(const Json& messages, std::size_t max_count);

Json rebuild_rag_messages(Json system_message, std::string_view user_question,
                          const std::vector<std::string>& image_urls, Json preserved, std::uint32_t generation,
                          std::string_view handoff);

Json rebuild_plan_step_messages(Json system_message, std::string_view step_instruction, std::uint32_t generation,
                                std::string_view handoff);

Result<Json> run_handoff_and_rebuild_rag(const doc_store::AppHandle& app, Json system_message,
                                         std::string user_question, std::vector<std::string> image_urls,
                                         Json messages, std::string request_id,
                                         std::optional<std::string> session_id, std::uint32_t generation);

Result<Json> run_handoff_and_rebuild_plan_step(const doc_store::AppHandle& app, Json system_message,
                                               std::string_view step_instruction, const Json& messages,
                                               std::string_view request_id, std::string_view plan_id,
                                               std::uint32_t step_index, std::uint32_t generation);

// The request id as a file name: every character that is neither a letter,
// a digit nor "-" becomes "_".
std::string request_file_stem(std::string_view request_id);

// Logs the handoff on standard error and appends it (two lines) to the run's
// continuation file. Failures are dropped.
void log_handoff_event(const doc_store::AppHandle& app, std::string_view request_id, std::uint32_t generation,
                       std::optional<std::string_view> plan_id, std::optional<std::uint32_t> step_index,
                       std::optional<std::string_view> session_id, std::string_view handoff);

}  // namespace kyv::agent_continuation

namespace kyv::output_length_continuation {

// The setting "agent_output_continuation_enabled": on unless "0", "no",
// "off" or "false"; on when it cannot be read.
bool is_output_continuation_enabled(const doc_store::AppHandle& app);

}  // namespace kyv::output_length_continuation
