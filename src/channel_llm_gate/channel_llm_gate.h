// The per-session model gate of chat-platform conversations: the turns of one
// conversation run one at a time, in the order they began to wait; turns of
// different conversations run side by side. On unless KYV_CHANNEL_LLM_GATE
// says "0", "no", "off" or "false" (trimmed, any ASCII case), read each time.
//
// A waiting turn blocks its task-pool thread; the pool grows to absorb it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kyv::channel_llm_gate {

// A lock that admits one holder at a time, first come first served.
class FifoLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ticket_ = 0;  // guarded by mu_
  uint64_t serving_ = 0;      // guarded by mu_
};

bool channel_llm_gate_enabled();

// The lock of the trimmed key, created on first use and kept for the life of
// the process.
std::shared_ptr<FifoLock> gate_for_session(std::string_view session_key);

// Runs `operation` under the session's lock when the session is external,
// the gate is on and the trimmed key is not empty; otherwise at once. The
// lock is released however the operation ends.
template <class Fn>
auto run_with_channel_llm_gate(std::string_view session_key, bool external_session, Fn&& operation)
    -> decltype(operation());

namespace detail {
// The trimmed key when the call must take the gate; empty otherwise.
std::string gate_key_if_gated(std::string_view session_key, bool external_session);
void log_acquired(std::string_view key);
}  // namespace detail

template <class Fn>
auto run_with_channel_llm_gate(std::string_view session_key, bool external_session, Fn&& operation)
    -> decltype(operation()) {
  const std::string key = detail::gate_key_if_gated(session_key, external_session);
  if (key.empty()) return operation();
  auto gate = gate_for_session(key);
  std::unique_lock<FifoLock> held(*gate);
  detail::log_acquired(key);
  return operation();
}

}  // namespace kyv::channel_llm_gate
