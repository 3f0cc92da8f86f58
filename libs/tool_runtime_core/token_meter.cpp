#include "tool_runtime_core/token_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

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

// Rounded up, at least 1, the u64 maximum beyond its range.
std::uint64_t ceil_estimate(double sum) {
  const double rounded = std::max(1.0, std::ceil(sum));
  // 2^64 is the first double beyond the range.
  if (!(rounded < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace

std::uint64_t TokenEstimator::measure_messages(const Json& messages) const {
  if (!messages.is_array()) return 0;
  std::uint64_t total = 0;
  const auto add_text = [&](const Json& object, const char* key) {
    if (!object.is_object()) return;
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) total = saturating_add(total, measure_text(it->get_ref<const std::string&>()));
  };
  for (const Json& message : messages) {
    if (!message.is_object()) continue;
    auto role_member = message.find("role");
    if (role_member == message.end() || !role_member->is_string()) continue;
    const std::string& role = role_member->get_ref<const std::string&>();
    if (role == "system" || role == "tool") {
      add_text(message, "content");
    } else if (role == "user") {
      add_text(message, "content");
      auto content = message.find("content");
      if (content == message.end() || !content->is_array()) continue;
      for (const Json& part : *content) {
        if (!part.is_object()) continue;
        auto type = part.find("type");
        if (type != part.end() && type->is_string() && *type == "text") add_text(part, "text");
      }
    } else if (role == "assistant") {
      add_text(message, "content");
      auto calls = message.find("tool_calls");
      if (calls == message.end() || !calls->is_array()) continue;
      for (const Json& call : *calls) {
        if (!call.is_object()) continue;
        auto function = call.find("function");
        if (function == call.end()) continue;
        add_text(*function, "name");
        add_text(*function, "arguments");
      }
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
