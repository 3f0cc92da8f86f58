#include "core/keyed_lock.h"

namespace kyv {

KeyedLocks::Guard::Guard(KeyedLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {
  Entry* entry;
  {
    std::lock_guard lock(owner_.mu_);
    entry = &owner_.entries_[key_];
    ++entry->users;
  }
  entry->mu.lock();
}

KeyedLocks::Guard::~Guard() {
  std::lock_guard lock(owner_.mu_);
  auto it = owner_.entries_.find(key_);
  it->second.mu.unlock();
  if (--it->second.users == 0) owner_.entries_.erase(it);
}

}  // namespace kyv
