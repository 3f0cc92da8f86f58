#include "tool_runtime_core/token_meter.h"

#include <cmath>
#include <limits>

#include "core/utf8.h"

namespace kyv::tool_runtime_core {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

bool weighs_one_token(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace

std::uint64_t ceil_estimate(double sum) {
  const double rounded = std::max(1.0, std::ceil(sum));
  // 2^64 is the first double beyond the range.
  if (!(rounded < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

std::uint64_t TokenEstimator::measure_messages(std::span<const ai_client::ChatRequestMessage> messages) const {
  using ai_client::MessageRole;
  std::uint64_t total = 0;
  for (const auto& message : messages) {
    const std::string* text = message.content ? std::get_if<std::string>(&*message.content) : nullptr;
    switch (message.role) {
      case MessageRole::System:
      case MessageRole::Tool:
        if (text) total = saturating_add(total, measure_text(*text));
        break;
      case MessageRole::User:
        if (text) {
          total = saturating_add(total, measure_text(*text));
        } else if (message.content) {
          for (const auto& part : std::get<std::vector<ai_client::ContentPart>>(*message.content)) {
            if (const auto* t = std::get_if<ai_client::TextPart>(&part)) total = saturating_add(total, measure_text(t->text));
          }
        }
        break;
      case MessageRole::Assistant:
        if (text) total = saturating_add(total, measure_text(*text));
        for (const auto& call : message.tool_calls) {
          total = saturating_add(total, measure_text(call.function.name));
          total = saturating_add(total, measure_text(call.function.arguments));
        }
        break;
      case MessageRole::Developer:
      case MessageRole::Function:
        break;
    }
  }
  return total;
}

std::uint64_t DefaultEstimator::measure_text(std::string_view text) const {
  if (text.empty()) return 0;
  double sum = 0.0;
  for (char32_t c : utf8::chars(text)) sum += weighs_one_token(c) ? 1.0 : 0.25;
  return ceil_estimate(sum);
}

}  // namespace kyv::tool_runtime_core
