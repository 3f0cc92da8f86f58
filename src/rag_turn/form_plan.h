// The end of a turn that proposed a plan: in a chat channel the plan becomes
// the reply and the session's pending plan; the windows get an empty answer;
// the run is recorded as completed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "doc_store/app_db.h"
#include "rag_turn/turn_request.h"

namespace kyv::vector_store {

inline constexpr std::string_view kPlanIdMissingText =
    "已生成计划，但未能从助手回复中解析计划编号，无法在本对话中列出步骤。请再发一条消息重试；"
    "若多次失败，可改用更直接的表述（例如「分三步调研 XX」）。";

// True for a "Pf" call whose normalised "steps" is a non-empty array.
bool is_form_plan_call(std::string_view tool_name, const Json& arguments);

// The plan id a round's tool results name: "planId=" markers first (last
// result first), then bare "plan-…" identifiers.
std::optional<std::string> extract_plan_id_from_channel_tool_results(const std::vector<std::string>& results);

// True when a plan call's result names a plan (as the extraction above reads
// it) that the plan store holds.
bool form_plan_result_names_plan(const doc_store::AppHandle& app, std::string_view result);

// In an external channel session with a reply slot: the plan presentation
// (or a fallback) into the slot, and the plan registered as pending.
void finalize_channel_after_form_plan(const doc_store::AppHandle& app, const std::optional<std::string>& session_id,
                                      const std::shared_ptr<ReplySlot>& slot,
                                      const std::vector<std::string>& results);

// With events: the six-element "rag-answer-done" of an empty, prepared
// answer, then the request's pending media display is cleared.
void emit_rag_answer_done_form_plan_terminated(const doc_store::AppHandle& app, std::string_view request_id,
                                               const Json& sources, std::string_view role_id,
                                               const std::vector<std::string>& reply_images, bool emit_ui_events);

}  // namespace kyv::vector_store
