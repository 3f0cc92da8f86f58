// One round of native tool calls: gate, precheck, run concurrently under a
// time limit, record, trace, shorten long results, advise.
//
// Every call of the model gets exactly one tool message. Rejected calls get
// theirs at once, before any tool runs; the others follow in call order once
// every admitted call has finished or passed its time limit.
//
// Each admitted call runs as its own job on the task pool. Its time limit
// counts from the moment the job starts; when it passes, the round fires the
// call's stop token, answers with the time-out text and moves on. Whatever
// the tool returns after that is dropped.
//
// The caller's token (`invocation.stop`) stops the whole round: cancelling
// it fires the stop token of every call still running, and each of them is
// answered with the cancellation text at once. Calls that finished before
// keep their results; the round then completes as usual.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "tool_runtime_core/advisory.h"
#include "tool_runtime_core/api_tool_call.h"
#include "tool_runtime_core/context.h"
#include "tool_runtime_core/session.h"
#include "tool_runtime_core/tool.h"

namespace kyv::tool_runtime_core {

inline constexpr std::chrono::milliseconds kToolTimeout{180'000};
// Results up to this many characters are never compressed.
inline constexpr std::uint64_t kCompressMinChars = 2000;
inline constexpr std::string_view kCompressionFailedText = "（工具结果已压缩，摘要生成失败）";
// The answer to a call that the round stopped because it was cancelled.
inline constexpr std::string_view kToolCancelledText = "（工具执行已取消）";

// What the caller collects over all rounds of its run; entries already
// present are not added again.
struct RoundCollections {
  std::vector<std::string> sources;  // the outcomes' first side lists
  std::vector<std::string> images;   // the outcomes' second side lists
  std::vector<ToolArtifactRef> artifacts;
  std::vector<ToolExternalTaskRef> external_tasks;
  // "{tool}: {failure}" for every result that reads as a failure.
  std::vector<std::string> failure_lines;
};

struct RoundInputs {
  const ToolRuntimeContext& context;
  AdvisoryThresholds thresholds;
  ToolSession& session;
  // The members every call's invocation context copies; `app` is ignored.
  // `stop` is the round's token: each call gets a stop token of its own,
  // which the round's token fires as well.
  const ToolInvocationContext& invocation;
  std::string_view role;  // for the advisory
  bool with_step_reader = false;
  Json& messages;       // JSON array of request messages; tool messages are appended
  Json& offered_tools;  // JSON array of function definitions offered this round
  std::span<const ai_client::ApiToolCall> calls;
  // Long results are compressed only while the conversation is above this.
  std::uint64_t compression_threshold_tokens = 0;
  RoundCollections& collected;
  std::chrono::milliseconds tool_timeout = kToolTimeout;
};

// Runs the round; every effect is on the inputs.
void run_concurrent_round_collecting(const RoundInputs& inputs);

// {"jsonObject": bool, "keys": [sorted keys], "tool": name}
Json tool_call_args_shape(std::string_view tool_name, std::string_view arguments);

Json make_tool_result_message(std::string_view tool_call_id, std::string_view text);

// "工具执行失败: tool_timeout (tool={}, timeout_secs={})"
std::string tool_timeout_failure_text(std::string_view tool_name, std::uint64_t seconds);

// The executor's answers for a call it could not run at all: "（工具「X」不在可用
// 工具列表中。）" (nobody runs the name) and "（tool X is not available in this
// build）" (a built-in code without its arm), whatever name they carry.
bool tool_text_says_not_run(std::string_view text);

// The failure a result text reports, if any: an {"ok": false} object's error
// (with its stage), the first 300 characters of a text that starts with a
// failure prefix of the plug-in host or the executor, or a call that did not
// run.
std::optional<std::string> tool_result_failure(std::string_view text);

}  // namespace kyv::tool_runtime_core
