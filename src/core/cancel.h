// CancelToken: a shared cancellation signal.
//
// Copies share one state. Cancelling is one-way and idempotent. Work that
// blocks (HTTP transfers, child processes, waits) registers a callback or
// polls `cancelled()` between steps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kyv {

class CancelToken {
 public:
  CancelToken();

  // Fires the signal; callbacks registered so far run once, on this thread.
  void cancel() const;
  bool cancelled() const;

  // Runs `fn` once when the token is cancelled (at once, on this thread, when
  // it already is). Returns an id for `remove_callback`.
  uint64_t on_cancel(std::function<void()> fn) const;
  void remove_callback(uint64_t id) const;

  // Waits until cancelled or the time is up; true when cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const;

  bool same_as(const CancelToken& other) const { return state_ == other.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kyv
