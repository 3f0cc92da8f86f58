// The two light paths of a turn: a bare greeting in a desktop chat of the
// assistant answered by one small model call, and the continuation of the
// last answer. Neither builds the full prompt or runs tools.
#pragma once

#include <string_view>

#include "core/result.h"
#include "rag_turn/turn_driver.h"

namespace kyv::vector_store {

inline constexpr std::string_view kGreetingSystemPrompt =
    "你是 KYV 的第一助手。用户当前只是在寒暄。请用自然、友好、简短的中文回应，不超过两句；不要调用工具、介绍功能或展开任务。";
inline constexpr std::string_view kGreetingEmptyText = "寒暄轻量首跳没有返回可显示正文";
inline constexpr std::string_view kContinuationSystemPrompt =
    "你正在继续输出上一段回答。请从上一句结尾处接着写，不要重复已有内容。只输出续写内容。";
inline constexpr std::string_view kContinuationUserMessage = "用户说：继续。请接着上一段回答继续输出。";

// A greeting word ("hi", "嗨", "hey", "hello", "你好", "您好", "哈喽") once
// white space and the edge marks around it are gone, in lower case.
bool is_desktop_greeting_fast_path_text(std::string_view text);

// At most 20 bytes once trimmed, and in lower case "接着说", "还有呢",
// "然后呢", or containing "继续".
bool is_continue_instruction(std::string_view text);

// The conditions of the greeting fast lane for a turn after its set-up.
bool greeting_fast_lane_applies(const TurnState& turn);
// `continueLast`, a continue phrase, and a last history turn of the assistant.
bool continue_request_applies(const TurnState& turn);

Result<void> run_greeting_fast_lane(TurnState& turn);
Result<void> run_continuation(TurnState& turn);

}  // namespace kyv::vector_store
