// A replaceable source of the current time. Code that stamps or compares
// times reads it instead of the system clock, so tests can install a fixed or
// scripted clock. Safe from any thread; an installed clock is called outside
// the lock.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

namespace kyv {

using SystemTimePoint = std::chrono::system_clock::time_point;
using ClockFunction = std::function<SystemTimePoint()>;

class ClockSeam {
 public:
  ClockSeam() = default;
  ClockSeam(const ClockSeam&) = delete;
  ClockSeam& operator=(const ClockSeam&) = delete;

  // An empty function restores the system clock.
  void set(ClockFunction clock) {
    std::lock_guard lock(mu_);
    clock_ = std::move(clock);
  }

  SystemTimePoint now() const {
    ClockFunction clock;
    {
      std::lock_guard lock(mu_);
      clock = clock_;
    }
    return clock ? clock() : std::chrono::system_clock::now();
  }

 private:
  mutable std::mutex mu_;
  ClockFunction clock_;  // guarded by mu_
};

// Installs a clock through `Set` for the life of the object, then restores
// the system clock.
template <void (*Set)(ClockFunction)>
class ScopedClockOf {
 public:
  explicit ScopedClockOf(ClockFunction clock) { Set(std::move(clock)); }
  ~ScopedClockOf() { Set({}); }
  ScopedClockOf(const ScopedClockOf&) = delete;
  ScopedClockOf& operator=(const ScopedClockOf&) = delete;
};

}  // namespace kyv
