// The run time: the main executor, the task pool and timers.
//
// Plain blocking code on well-defined threads:
// - the main executor runs posted jobs one at a time, in the order posted
//   (synchronous front-end commands run there);
// - the task pool runs spawned jobs concurrently; it grows as needed up to a
//   high cap, so a job that blocks (HTTP, SQLite, a long poll) never starves
//   the others;
// - timers post their callback to the task pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kyv::rt {

// Runs posted jobs one at a time, in order, on one thread of its own.
class SerialExecutor {
 public:
  explicit SerialExecutor(std::string name);
  ~SerialExecutor();  // finishes the jobs already posted, then joins
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void post(std::function<void()> job);
  // Finishes the jobs already posted and joins the thread; jobs posted after
  // that run at once on the posting thread. The destructor does this too.
  void shutdown();
  // True when called from this executor's thread.
  bool on_this_thread() const;

 private:
  struct Impl;
  Impl* impl_;
};

// The process-wide main executor.
SerialExecutor& main_executor();

// Runs a job on the task pool.
void spawn(std::function<void()> job);

// Bytes the allocator holds freed but not yet given back to the system.
std::size_t allocator_free_bytes();

// Gives freed memory back to the system when more than `threshold` bytes
// (64 MiB by default) were freed since `free_before` (an earlier
// allocator_free_bytes()), so a big conversion, index pass or folder walk
// does not leave the process large once idle. Every task-pool job is
// followed by this.
void return_freed_memory(std::size_t free_before, std::size_t threshold = std::size_t{64} << 20);

// Tests: waits until no task-pool job is queued or running (jobs that
// borrow an object the test owns must end before it goes). False on time-out.
bool wait_for_idle_pool(std::chrono::milliseconds timeout);

// Gives the calling thread an alternate signal stack of its own (once; freed
// when the thread ends), so a fatal-signal handler installed with SA_ONSTACK
// still runs after this thread has overflowed its own stack. The executor,
// pool and timer threads call it when they start.
void ensure_signal_stack();

using TimerId = uint64_t;
// Runs `job` on the task pool once, after the delay.
TimerId after(std::chrono::milliseconds delay, std::function<void()> job);
// Runs `job` on the task pool every period (first run after one period).
TimerId every(std::chrono::milliseconds period, std::function<void()> job);
// Stops a timer; a run already started finishes.
void cancel_timer(TimerId id);

}  // namespace kyv::rt
