#include "channel_llm_gate/channel_llm_gate.h"

#include <cstdlib>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "core/utf8.h"

namespace kyv::channel_llm_gate {

void FifoLock::lock() {
  std::unique_lock lock(mu_);
  const uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return serving_ == ticket; });
}

void FifoLock::unlock() {
  {
    std::lock_guard lock(mu_);
    ++serving_;
  }
  cv_.notify_all();
}

bool channel_llm_gate_enabled() {
  const char* raw = std::getenv("KYV_CHANNEL_LLM_GATE");
  if (raw == nullptr || !utf8::is_valid(raw)) return true;
  const std::string value = utf8::to_ascii_lower(utf8::trim(raw));
  return !(value == "0" || value == "no" || value == "off" || value == "false");
}

std::shared_ptr<FifoLock> gate_for_session(std::string_view session_key) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<FifoLock>, std::less<>> gates;  // guarded by mu
  const std::string_view key = utf8::trim(session_key);
  std::lock_guard lock(mu);
  auto it = gates.find(key);
  if (it == gates.end()) it = gates.emplace(std::string(key), std::make_shared<FifoLock>()).first;
  return it->second;
}

namespace detail {

std::string gate_key_if_gated(std::string_view session_key, bool external_session) {
  if (!external_session || !channel_llm_gate_enabled()) return {};
  return std::string(utf8::trim(session_key));
}

void log_acquired(std::string_view key) { log::raw(fmt::format("[channel_llm_gate] acquired session={}", key)); }

}  // namespace detail

}  // namespace kyv::channel_llm_gate
