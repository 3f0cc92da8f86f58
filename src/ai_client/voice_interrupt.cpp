#include "ai_client/voice_interrupt.h"

#include <fmt/format.h>

#include "ai_client/chat.h"
#include "ai_client/request.h"
#include "core/utf8.h"

namespace kyv::ai_client {
namespace {

// Written for a caller that takes the first word of the answer: exactly one
// upper-case word, and NOISE whenever the model is unsure.
constexpr std::string_view kArbitrationPrompt =
    "你是语音对话中的打断仲裁器。只输出一个大写英文词：INTERRUPT 或 NOISE。不要解释、不要标点、不要其它词。\n"
    "默认必须输出 NOISE；只有高置信度、明确抢占当前助手回复时才输出 INTERRUPT。\n"
    "输出 INTERRUPT 仅限：用户明确要求停止/别说了/等一下；明确纠正助手（不是、不对、你错了、我问的是）；提出新的具体问题；"
    "下达新的具体任务/指令；或明确要求切换当前回答方向。\n"
    "输出 NOISE 包括：环境杂音、咳嗽、清嗓子、无意义拟声、STT "
    "错误碎片、附和/反馈词（嗯、好、对、继续、可以、我知道了）、短句旁白、只是在跟读/"
    "重复助手内容、以及任何不确定是否要抢占助手的话。\n"
    "示例：'嗯嗯' -> NOISE；'好的继续' -> NOISE；'我知道了' -> NOISE；'等一下不是这个' -> INTERRUPT；'停一下' -> "
    "INTERRUPT；'我问的是预算，不是时间' -> INTERRUPT。";

constexpr size_t kSpokenPreviewChars = 320;

}  // namespace

Json voice_interrupt_messages(std::string_view user_segment, std::optional<std::string_view> spoken_so_far,
                              bool thinking) {
  std::string preview(utf8::prefix_chars(utf8::trim(spoken_so_far.value_or("")), kSpokenPreviewChars));
  std::string user = fmt::format("assistant_thinking={}\nassistant_recent_spoken_text=\n{}\n\nuser_segment=\n{}",
                                 thinking ? "true" : "false", preview, utf8::trim(user_segment));
  return Json::array({system_message(kArbitrationPrompt), user_message(user)});
}

Result<std::string> chat_classify_voice_interrupt(const AppHandle& app, std::string_view user_segment,
                                                  std::optional<std::string_view> spoken_so_far, bool thinking) {
  return chat_non_stream(app, voice_interrupt_messages(user_segment, spoken_so_far, thinking));
}

}  // namespace kyv::ai_client
