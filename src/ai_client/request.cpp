#include "ai_client/request.h"

#include <mutex>

#include <fmt/format.h>
#include <re2/re2.h>

#include "ai_client/json_member.h"
#include "core/log.h"
#include "core/utf8.h"

namespace kyv::ai_client {
namespace {

Json tool_to_request_json(const ToolDefinition& tool) {
  Json out;
  to_json(out, tool);
  return out;
}

void rewrite_text(Json& value) {
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  std::string rewritten = sanitize_chat_placeholders_for_model(text);
  if (rewritten != text) value = std::move(rewritten);
}

void rewrite_text_parts(Json& parts) {
  for (Json& part : parts) {
    const Json* type = json_member(part, "type");
    if (type && type->is_string() && type->get_ref<const std::string&>() == "text" && part.contains("text"))
      rewrite_text(part["text"]);
  }
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

}  // namespace

Result<SortedJson> chat_completion_request_to_json(const ChatRequest& request,
                                                   std::optional<std::string_view> prompt_cache_key) {
  SortedJson body = SortedJson::object();
  try {
    Json messages = request.messages;
    body["messages"] = to_sorted(messages);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  body["model"] = request.model;
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  if (request.stream) body["stream"] = *request.stream;
  if (request.tools) {
    SortedJson tools = SortedJson::array();
    for (const auto& tool : *request.tools) tools.push_back(to_sorted(tool_to_request_json(tool)));
    body["tools"] = std::move(tools);
  }
  try {
    (void)body.dump(-1, ' ', false, SortedJson::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  if (body["messages"].is_array()) {
    for (auto& message : body["messages"]) {
      if (!message.is_object() || !message.contains("content") || !message["content"].is_array()) continue;
      for (auto& part : message["content"]) {
        if (!part.is_object() || !part.contains("type") || part["type"] != "image_url") continue;
        if (!part.contains("image_url") || !part["image_url"].is_object()) continue;
        const auto& image = part["image_url"];
        if (!image.contains("url") || !image["url"].is_string()) continue;
        std::string url = image["url"].get<std::string>();
        if (!media_url_looks_like_video(url)) continue;
        part = SortedJson{{"type", "video_url"}, {"video_url", SortedJson{{"url", url}}}};
      }
    }
  }
  if (prompt_cache_key) {
    std::string_view key = utf8::trim(*prompt_cache_key);
    if (!key.empty()) body["prompt_cache_key"] = std::string(key);
  }
  return body;
}

Json system_message(std::string_view text) { return Json{{"role", "system"}, {"content", std::string(text)}}; }
Json user_message(std::string_view text) { return Json{{"role", "user"}, {"content", std::string(text)}}; }

Json user_message_with_optional_images(std::string_view text, const std::vector<std::string>& urls) {
  std::vector<std::string> kept;
  for (const auto& url : urls) {
    std::string_view t = utf8::trim(url);
    if (!t.empty()) kept.emplace_back(t);
  }
  if (kept.empty()) return user_message(text);
  bool any_video = std::any_of(kept.begin(), kept.end(), [](const std::string& u) { return media_url_looks_like_video(u); });
  bool blank = utf8::trim(text).empty();
  std::string message_text;
  if (any_video) {
    message_text = blank ? "（本条用户消息在 API 中附带 video_url/image_url 多模态内容，请直接根据视频/画面作答；不要声称无法查看本地视频或要求用户完整口述视频。若需要可结合工具。）"
                         : fmt::format("{}\n\n（本条同时附带视频或图像的多模态输入，请依据画面与上文一并作答；勿以无法查看/播放本地文件为由拒答。）", text);
  } else {
    message_text = blank ? "（用户上传了图片，请根据图片回答；若需要可结合工具。）" : std::string(text);
  }
  Json parts = Json::array();
  parts.push_back(Json{{"type", "text"}, {"text", message_text}});
  for (const auto& url : kept)
    parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", url}, {"detail", "auto"}}}});
  return Json{{"role", "user"}, {"content", std::move(parts)}};
}

bool media_url_looks_like_video(std::string_view url) {
  url = utf8::trim(url);
  if (url.size() > 10 && utf8::eq_ignore_ascii_case(url.substr(0, 11), "data:video/")) return true;
  url = url.substr(0, url.find('?'));
  url = url.substr(0, url.find('#'));
  std::string path = utf8::to_ascii_lower(url);
  for (const char* ext : {".mp4", ".webm", ".mov", ".mkv", ".avi", ".m4v", ".mpg", ".mpeg"})
    if (path.ends_with(ext)) return true;
  return false;
}

Json make_tool_result_message(std::string_view tool_call_id, std::string_view content) {
  return Json{{"role", "tool"}, {"content", std::string(content)}, {"tool_call_id", std::string(tool_call_id)}};
}

SortedJson strip_json_schema_description_fields(SortedJson value) {
  if (value.is_array()) {
    for (auto& element : value) element = strip_json_schema_description_fields(std::move(element));
  } else if (value.is_object()) {
    value.erase("description");
    for (auto& [key, member_value] : value.items()) member_value = strip_json_schema_description_fields(member_value);
  }
  return value;
}

std::vector<ToolDefinition> tools_for_llm_provider_request(const std::vector<ToolDefinition>& tools, bool strip) {
  std::vector<ToolDefinition> out = tools;
  if (strip)
    for (auto& tool : out) tool.function.parameters = strip_json_schema_description_fields(tool.function.parameters);
  return out;
}

uint64_t tools_json_char_count(const std::vector<ToolDefinition>& tools) {
  try {
    Json list = Json::array();
    for (const auto& tool : tools) list.push_back(tool_to_request_json(tool));
    return list.dump(-1, ' ', false, Json::error_handler_t::strict).size();
  } catch (const std::exception&) {
    return 0;
  }
}

BodyDiagnostics chat_request_body_diagnostics(const SortedJson& body) {
  BodyDiagnostics out;
  if (!body.is_object()) return out;
  if (auto it = body.find("messages"); it != body.end() && it->is_array()) out.message_count = it->size();
  if (auto it = body.find("tools"); it != body.end()) {
    try {
      out.tools_bytes = it->dump(-1, ' ', false, SortedJson::error_handler_t::strict).size();
    } catch (const std::exception&) {
      out.tools_bytes = 0;
    }
  }
  return out;
}

bool messages_contain_vision_images(const Json& messages) {
  if (!messages.is_array()) return false;
  for (const Json& message : messages) {
    const Json* role = json_member(message, "role");
    const Json* content = json_member(message, "content");
    if (!role || *role != "user" || !content || !content->is_array()) continue;
    for (const Json& part : *content) {
      const Json* type = json_member(part, "type");
      if (type && *type == "image_url") return true;
    }
  }
  return false;
}

std::string sanitize_chat_placeholders_for_model(std::string_view text) {
  if (text.find('[') == std::string_view::npos) return std::string(text);
  std::string s(text);
  replace_all(s, "[图片]", "<inline_image>");
  replace_all(s, "[媒体]", "<inline_media>");
  replace_all(s, "[语音]", "<inline_voice>");
  if (s.find("[表情") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  constexpr std::string_view kEmoji = "[表情]";
  constexpr std::string_view kNamed = "[表情:";
  for (size_t i = 0; i < s.size();) {
    std::string_view rest = std::string_view(s).substr(i);
    if (rest.starts_with(kEmoji)) {
      out += "<emoji>";
      i += kEmoji.size();
    } else if (rest.starts_with(kNamed) && rest.find(']', kNamed.size()) != std::string_view::npos) {
      size_t close = rest.find(']', kNamed.size());
      out += "<emoji:";
      out += rest.substr(kNamed.size(), close - kNamed.size());
      out += '>';
      i += close + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

void sanitize_chat_placeholders_in_messages(Json& messages) {
  if (!messages.is_array()) return;
  for (Json& message : messages) {
    const Json* role = json_member(message, "role");
    if (!role || !role->is_string() || !message.contains("content")) continue;
    const std::string& r = role->get_ref<const std::string&>();
    Json& content = message["content"];
    if (r == "system" || r == "user") {
      if (content.is_string()) rewrite_text(content);
      else if (content.is_array()) rewrite_text_parts(content);
    } else if (r == "assistant" || r == "tool") {
      if (content.is_string()) rewrite_text(content);
    }
  }
}

void log_chat_request(std::string_view model, const Json& messages) {
  size_t count = messages.is_array() ? messages.size() : 0;
  log::raw(fmt::format("[AI chat] >>> request model={} messages={}", model, count));
  for (size_t i = 0; i < count; ++i) log::raw(fmt::format("  [{}] {}", i + 1, message_preview(messages[i])));
}

std::string message_preview(const Json& message) {
  static const RE2 pattern(R"((data:[^;,\s"]+;base64,)([A-Za-z0-9+/=_\-]+))");
  const Json* role = json_member(message, "role");
  std::string label = "other";
  if (role && role->is_string()) {
    const std::string& r = role->get_ref<const std::string&>();
    if (r == "system" || r == "user" || r == "assistant") label = r;
  }
  std::string rendering = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  re2::StringPiece input(rendering);
  re2::StringPiece prefix, payload;
  const char* copied = rendering.data();
  while (RE2::FindAndConsume(&input, pattern, &prefix, &payload)) {
    const char* match_start = prefix.data();
    out.append(copied, match_start - copied);
    out.append(prefix.data(), prefix.size());
    if (payload.size() > 32) {
      out.append(payload.data(), 32);
      out += fmt::format("…<truncated {} chars>", payload.size() - 32);
    } else {
      out.append(payload.data(), payload.size());
    }
    copied = payload.data() + payload.size();
  }
  out.append(copied, rendering.data() + rendering.size() - copied);
  return fmt::format("{} ({} chars):\n{}", label, out.size(), out);
}

std::string truncate_for_log(std::string_view text, size_t max_chars) {
  if (utf8::char_count(text) <= max_chars) return std::string(text);
  return std::string(utf8::prefix_chars(text, max_chars)) + "…<truncated>";
}

std::string truncate_bytes_preview(std::string_view bytes, uint64_t max_bytes) {
  std::string out = utf8::from_lossy(bytes.substr(0, std::min<uint64_t>(max_bytes, bytes.size())));
  if (bytes.size() > max_bytes) out += fmt::format("\n... <truncated, total {} bytes>", bytes.size());
  return out;
}

std::string shorten_image_url_for_log(std::string_view url) {
  size_t at = url.find(";base64,");
  if (at == std::string_view::npos) return truncate_for_log(url, 48);
  std::string_view payload = url.substr(at + 8);
  return fmt::format("{};base64,{}… (len={})", url.substr(0, at), utf8::prefix_chars(payload, 6), url.size());
}

}  // namespace kyv::ai_client
