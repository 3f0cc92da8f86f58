#include "core/cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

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

struct CancelWaker::Shared {
  int fd = -1;
  ~Shared() {
    if (fd >= 0) ::close(fd);
  }
};

CancelWaker::CancelWaker(const std::optional<CancelToken>& token) : token_(token) {
  if (!token_) return;
  shared_ = std::make_shared<Shared>();
  shared_->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared_->fd < 0) return;
  callback_ = token_->on_cancel([shared = shared_] {
    std::uint64_t one = 1;
    (void)!::write(shared->fd, &one, sizeof one);
  });
}

CancelWaker::~CancelWaker() {
  if (callback_) token_->remove_callback(*callback_);
}

int CancelWaker::fd() const { return shared_ ? shared_->fd : -1; }

}  // namespace kyv
