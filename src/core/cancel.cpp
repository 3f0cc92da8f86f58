#include "core/cancel.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace kyv {

namespace {
constexpr int kOpen = 0;
constexpr int kCancelled = 1;
constexpr int kClosed = 2;
}  // namespace

struct CancelToken::State {
  std::atomic<int> end{kOpen};  // written under mu, read anywhere
  std::mutex mu;
  std::condition_variable cv;
  uint64_t next_id = 1;                                // guarded by mu
  std::map<uint64_t, std::function<void()>> callbacks;  // guarded by mu
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::finish(int how) const {
  std::map<uint64_t, std::function<void()>> to_run;
  {
    std::lock_guard lock(state_->mu);
    if (state_->end.load() != kOpen) return;
    state_->end.store(how);
    to_run.swap(state_->callbacks);
  }
  state_->cv.notify_all();
  for (auto& [id, fn] : to_run) fn();
}

void CancelToken::cancel() const { finish(kCancelled); }
void CancelToken::close() const { finish(kClosed); }

bool CancelToken::cancelled() const { return state_->end.load() == kCancelled; }
bool CancelToken::closed() const { return state_->end.load() == kClosed; }
bool CancelToken::stopped() const { return state_->end.load() != kOpen; }

uint64_t CancelToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->end.load() == kOpen) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void CancelToken::remove_callback(uint64_t id) const {
  std::lock_guard lock(state_->mu);
  state_->callbacks.erase(id);
}

bool CancelToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->end.load() != kOpen; });
}

}  // namespace kyv
