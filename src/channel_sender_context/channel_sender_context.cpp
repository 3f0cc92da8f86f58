#include "channel_sender_context/channel_sender_context.h"

#include "core/utf8.h"
#include "prompt/agent_time.h"

namespace kyv::channel_sender_context {

std::string turn_content_for_model(std::string_view content, std::optional<std::string_view> sent_at) {
  if (content.find("【发送时间：") != std::string_view::npos) return std::string(content);
  if (sent_at) {
    const std::string_view stamp = utf8::trim(*sent_at);
    if (!stamp.empty()) {
      if (auto line = agent::time::format_sent_at_line_from_iso_or_ms(stamp)) return *line + std::string(content);
    }
  }
  return std::string(content);
}

std::string turn_content_for_model_by_role(std::string_view role, std::string_view content,
                                           std::optional<std::string_view> sent_at) {
  if (utf8::eq_ignore_ascii_case(utf8::trim(role), "assistant")) return std::string(content);
  return turn_content_for_model(content, sent_at);
}

}  // namespace kyv::channel_sender_context
