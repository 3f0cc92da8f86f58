#include "core/cancel_waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace kyv {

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
