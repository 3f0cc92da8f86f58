// The model-and-tool loop of a full-path turn: its set-up (message list,
// citations, sources, round limit, tool session), the rounds with native or
// text-written tool calls, output-length continuation, continuation
// handoffs, the forced final answer at the round limit, and the final
// answer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "tool_runtime_core/reliability.h"
#include "tool_runtime_core/session.h"
#include "profile_store/profile_store.h"
#include "tool_call_parser/tool_call_parser.h"
#include "tools_config/selection.h"
#include "vector_store/question_context.h"
#include "vector_store/source_refs.h"

namespace kyv::vector_store {

struct TurnState;
struct TurnPrompt;

inline constexpr uint32_t kMaxHandoffGenerations = 16;
inline constexpr uint32_t kMaxOutputContinuations = 8;
inline constexpr size_t kMaxContinuedAnswerChars = 500'000;
inline constexpr std::string_view kPendingMediaText =
    "（上一步 Fr 已从知识库加载下列视频/图片，并作为本轮多模态 video_url/image_url；请直接根据画面回答用户在对话中的问题。）";
inline constexpr std::string_view kToolResultsHeader = "【工具执行结果】\n";
inline constexpr std::string_view kToolResultsFooter = "\n\n请根据上述结果继续回答用户，或调用其他工具。";

// Who runs the loop: a turn, or the run resumed after the user's choice
// (events always on, no reply slot, no layer swap, its own log tag).
enum class LoopMode { Turn, Resume };

// The loop's state; set up once, then changed by every round.
struct LoopState {
  LoopMode mode = LoopMode::Turn;
  Json messages = Json::array();
  tools_config::ToolDefinitions tools;      // as offered (the advisory may narrow them)
  tools_config::ToolDefinitions all_tools;  // the turn's full list, kept at a pause
  Json sources = Json::array();
  std::vector<std::string> reply_images;
  uint32_t round_index = 0;
  uint32_t max_rounds = 0;
  bool expansion_pending = true;
  bool stay_on_boot = false;
  std::optional<std::string> full_layer;  // none: no swap (a resumed run)
  Json handoff_system;                    // the system message a handoff rebuilds on
  // The turn's profile subject; a resumed run resolves it for its review.
  std::optional<profile_store::ProfileSubject> subject;
  // Moved into the stored state when the turn pauses.
  std::unique_ptr<RagCitationScopeGuard> citation_scope;
  uint32_t handoff_generation = 0;
  uint32_t output_continuations = 0;
  std::string continued_answer;
  tool_runtime_core::ToolSession session = tool_runtime_core::ToolSession::for_test();
};

// The message list: system (boot layer), history, then the user message.
Json build_turn_messages(const std::string& boot_layer, const std::vector<RagChatTurn>& history,
                         const std::string& user_message_text, const std::vector<std::string>& image_urls);

// The nudge of a rejected call, naming every offered tool.
std::string rag_gate_tool_result_message(tool_runtime_core::ToolCallRejection kind, std::string_view tool_name,
                                         const tools_config::ToolDefinitions& tools);

// A call written as text, gated on its compact JSON ("{}" when it cannot be
// written): the normalised arguments or the failure kind.
std::variant<SortedJson, tool_runtime_core::ToolCallRejection> rag_gate_xml_tool_call(
    std::string_view tool_name, const Json& arguments, const tools_config::ToolDefinitions& tools);

// "【工具执行结果】\n{lines joined by \n}\n\n请根据上述结果继续回答用户，或调用其他工具。"
void rag_push_xml_tool_results_user_message(Json& messages, const std::vector<std::string>& lines);

// Media that tools queued for the model, as one user message.
void rag_inject_pending_vision_user_message(std::string_view request_id, Json& messages);

// The one swap of the boot layer for the full layer after a tool round.
void rag_maybe_expand_system_after_tool_round(Json& messages, const std::optional<std::string>& full_layer,
                                              bool* expansion_pending, bool stay_on_boot);

// What a text round asks of its caller.
struct TextRoundFlags {
  bool form_plan = false;
  bool wait_for_user = false;
};

// One text round outside the loop (the recovery after a forced answer): the
// assistant text and one results message, with a tool session of its own and
// no cancellation checks; then queued media and the layer swap.
Result<TextRoundFlags> rag_push_assistant_xml_and_run_tools(TurnState& turn, LoopState& loop, std::string text,
                                                            const std::vector<tool_call_parser::SourcedToolCall>& calls);

// Set-up, loop and answer of a full-path turn.
Result<void> run_model_loop(TurnState& turn, TurnPrompt& prompt);

// The rounds from the round head to the end (answer, pause, cancel, error).
Result<void> run_loop_rounds(TurnState& turn, LoopState& loop);

}  // namespace kyv::vector_store
