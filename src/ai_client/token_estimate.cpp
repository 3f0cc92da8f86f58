#include "ai_client/token_estimate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ai_client/request.h"
#include "core/utf8.h"

namespace kyv::ai_client {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

double char_weight(char32_t ch) {
  if (ch <= 0x7F) return 0.25;
  bool cjk = (ch >= 0x3000 && ch <= 0x303F) || (ch >= 0x3400 && ch <= 0x4DBF) || (ch >= 0x4E00 && ch <= 0x9FFF) ||
             (ch >= 0x20000 && ch <= 0x2CEAF) || (ch >= 0xFF00 && ch <= 0xFFEF);
  return cjk ? 1.0 / 1.65 : 1.0 / 2.2;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }

const std::string* string_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

uint64_t text_content_tokens(const Json& message) {
  const std::string* text = string_member(message, "content");
  return text ? estimate_text_tokens(*text) : 0;
}

uint64_t user_part_tokens(const Json& part) {
  const std::string* type = string_member(part, "type");
  if (!type) return 0;
  if (*type == "text") {
    const std::string* text = string_member(part, "text");
    return text ? estimate_text_tokens(*text) : 0;
  }
  if (*type == "image_url") {
    const std::string* url = part.contains("image_url") ? string_member(part["image_url"], "url") : nullptr;
    std::string_view u = url ? std::string_view(*url) : std::string_view();
    uint64_t base = estimate_text_tokens(utf8::prefix_chars(u, 512));
    return saturating_add(base, media_url_looks_like_video(u) ? 9500 : 1200);
  }
  if (*type == "input_audio") {
    const std::string* data = part.contains("input_audio") ? string_member(part["input_audio"], "data") : nullptr;
    uint64_t length = data ? data->size() : 0;
    return std::max<uint64_t>(1200, std::min<uint64_t>(length, 50000) / 25);
  }
  return 0;
}

uint64_t message_tokens(const Json& message) {
  const std::string* role = string_member(message, "role");
  if (!role) return 0;
  if (*role == "system" || *role == "tool") return text_content_tokens(message);
  if (*role == "user") {
    auto it = message.find("content");
    if (it == message.end()) return 0;
    if (it->is_string()) return estimate_text_tokens(it->get_ref<const std::string&>());
    uint64_t sum = 0;
    if (it->is_array())
      for (const Json& part : *it) sum = saturating_add(sum, user_part_tokens(part));
    return sum;
  }
  if (*role == "assistant") {
    uint64_t sum = text_content_tokens(message);
    auto calls = message.find("tool_calls");
    if (calls != message.end() && calls->is_array()) {
      for (const Json& call : *calls) {
        if (!call.is_object() || !call.contains("function")) continue;
        const Json& function = call["function"];
        if (const std::string* name = string_member(function, "name"))
          sum = saturating_add(sum, estimate_text_tokens(*name));
        if (const std::string* args = string_member(function, "arguments"))
          sum = saturating_add(sum, estimate_text_tokens(*args));
      }
    }
    return sum;
  }
  return 0;
}

}  // namespace

uint64_t estimate_text_tokens(std::string_view text) {
  if (text.empty()) return 0;
  double sum = 0;
  for (char32_t ch : utf8::chars(text)) sum += char_weight(ch);
  double rounded = std::ceil(sum);
  if (rounded >= static_cast<double>(kMax)) return kMax;
  return std::max<uint64_t>(1, static_cast<uint64_t>(rounded));
}

uint64_t estimate_messages_input_tokens(const Json& messages) {
  if (!messages.is_array()) return 0;
  uint64_t sum = 0;
  for (const Json& message : messages) sum = saturating_add(sum, message_tokens(message));
  return sum;
}

uint64_t estimate_tools_schema_tokens(const std::vector<ToolDefinition>& tools) {
  Json array = Json::array();
  for (const auto& tool : tools) {
    Json element;
    to_json(element, tool);
    array.push_back(std::move(element));
  }
  std::string text;
  try {
    text = array.dump();
  } catch (const std::exception&) {
    return 0;
  }
  return estimate_text_tokens(text);
}

}  // namespace kyv::ai_client
