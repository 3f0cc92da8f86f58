// CancelToken: a shared cancellation signal.
//
// Copies share one state. A token ends in one of two terminal states:
//   cancelled - someone asked the work to stop;
//   closed    - the signal's sender is gone (its registration was replaced or
//               forgotten), so no cancel can reach the holder any more.
// Work that blocks treats both alike and stops: it polls `stopped()` between
// steps or registers an `on_cancel` callback, which runs on either. Whichever
// of cancel and close comes first wins; the other then does nothing.
// `cancelled()` stays false for a closed token, so code that must tell an
// explicit cancel apart can still do so.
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
  // Does nothing when the token is already cancelled or closed.
  void cancel() const;
  bool cancelled() const;

  // Marks the token closed; waiters wake and callbacks registered so far run
  // once, on this thread. Does nothing when already cancelled or closed.
  void close() const;
  bool closed() const;

  // Cancelled or closed: the work holding the token should stop.
  bool stopped() const;

  // Runs `fn` once when the token is cancelled or closed (at once, on this
  // thread, when it already is). Returns an id for `remove_callback`.
  uint64_t on_cancel(std::function<void()> fn) const;
  void remove_callback(uint64_t id) const;

  // Waits until cancelled or closed or the time is up; true when stopped.
  bool wait_for(std::chrono::milliseconds timeout) const;

  bool same_as(const CancelToken& other) const { return state_ == other.state_; }

 private:
  struct State;
  void finish(int how) const;
  std::shared_ptr<State> state_;
};

}  // namespace kyv
