// A process-wide lock per text key: callers with the same key run one at a
// time, callers with other keys in parallel. Entries disappear when unused.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace kyv {

class KeyedLocks {
 public:
  class Guard {
   public:
    Guard(KeyedLocks& owner, std::string key);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    KeyedLocks& owner_;
    std::string key_;
  };

 private:
  struct Entry {
    std::mutex mu;
    int users = 0;  // guarded by KeyedLocks::mu_
  };
  std::mutex mu_;
  std::map<std::string, Entry> entries_;  // guarded by mu_; nodes are stable
};

}  // namespace kyv
