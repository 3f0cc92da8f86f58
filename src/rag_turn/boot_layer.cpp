#include "rag_turn/boot_layer.h"

#include <cstdlib>

#include "ai_client/routes.h"
#include "ai_config/limits.h"
#include "core/utf8.h"

namespace kyv::rag_boot_layer {
namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

BootStayMode boot_stay_mode_from_env() {
  const std::string raw = env_or_empty("KYV_RAG_BOOT_STAY");
  if (!utf8::is_valid(raw)) return BootStayMode::Auto;
  const std::string value = utf8::to_ascii_lower(utf8::trim(raw));
  if (value == "1" || value == "on" || value == "true") return BootStayMode::On;
  if (value == "0" || value == "off" || value == "false") return BootStayMode::Off;
  return BootStayMode::Auto;
}

std::string_view mode_name(BootStayMode mode) {
  switch (mode) {
    case BootStayMode::Off: return "off";
    case BootStayMode::On: return "on";
    case BootStayMode::Auto: return "auto";
  }
  return "auto";
}

bool stay_decision(BootStayMode mode, const std::optional<std::string>& model, std::string_view model_list,
                   uint64_t window_chars) {
  if (mode == BootStayMode::Off) return false;
  if (mode == BootStayMode::On) return true;
  if (!model) return false;
  const std::string name = utf8::to_lower(*model);
  size_t start = 0;
  while (start <= model_list.size()) {
    size_t comma = model_list.find(',', start);
    if (comma == std::string_view::npos) comma = model_list.size();
    const std::string_view entry = utf8::trim(model_list.substr(start, comma - start));
    if (!entry.empty() && name.find(utf8::to_lower(entry)) != std::string::npos) return true;
    start = comma + 1;
  }
  return window_chars >= kStayWindowChars;
}

bool should_stay_on_boot_layer(const doc_store::AppHandle& app, bool has_images) {
  const BootStayMode mode = boot_stay_mode_from_env();
  if (mode != BootStayMode::Auto) return mode == BootStayMode::On;
  auto route = has_images ? ai_client::get_vision_client_and_model(app) : ai_client::get_chat_client_and_model(app);
  std::optional<std::string> model;
  if (route) model = route->model;
  const uint64_t window = ai_config::get_context_window_chars_for_capability(
      app, has_images ? ai_client::AiCapability::Vision : ai_client::AiCapability::Chat);
  return stay_decision(mode, model, env_or_empty("KYV_RAG_BOOT_STAY_MODELS"), window);
}

}  // namespace kyv::rag_boot_layer
