#include <charconv>
#include <cmath>
#include <limits>

#include "ai_client/routes.h"
#include "ai_config/limits.h"
#include "core/utf8.h"
#include "doc_store/settings.h"
#include "library_fs/reading.h"

namespace kyv::agent {

namespace {

constexpr std::uint64_t kLowest = 100;
constexpr std::uint64_t kStepDefaultCap = 16000;

// A trimmed unsigned decimal with at most one leading "+", clamped; nothing
// when unset, unreadable or invalid.
std::optional<std::uint64_t> limit_setting(const doc_store::AppHandle& app, const char* key, std::uint64_t highest) {
  auto stored = doc_store::get_ai_config(app, key);
  if (!stored || !*stored) return std::nullopt;
  std::string_view text = utf8::trim(**stored);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::clamp(value, kLowest, highest);
}

std::uint64_t quarter_of(std::uint64_t window) {
  const double quarter = static_cast<double>(window) * 0.25;
  if (!(quarter > 0)) return 0;
  if (quarter >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(quarter);
}

}  // namespace

std::uint64_t get_read_step_max_chars(const doc_store::AppHandle& app) {
  if (auto configured = limit_setting(app, "plan_read_step_max_chars", 1000000)) return *configured;
  return std::min(quarter_of(ai_config::get_context_window_chars_for_capability(app, ai_client::AiCapability::Chat)),
                  kStepDefaultCap);
}

std::uint64_t get_step_section_max_chars(const doc_store::AppHandle& app) {
  if (auto configured = limit_setting(app, "plan_read_step_section_max_chars", 500000)) return *configured;
  return get_read_step_max_chars(app);
}

}  // namespace kyv::agent
