// A descriptor that becomes readable once a CancelToken stops, for loops that
// wait in poll(): add `fd()` to the set and a stop wakes the wait at once.
// Without a token (or when no descriptor can be made) `fd()` is -1.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/cancel.h"

namespace kyv {

class CancelWaker {
 public:
  explicit CancelWaker(const std::optional<CancelToken>& token);
  ~CancelWaker();
  CancelWaker(const CancelWaker&) = delete;
  CancelWaker& operator=(const CancelWaker&) = delete;

  int fd() const;

 private:
  struct Shared;
  std::optional<CancelToken> token_;
  std::shared_ptr<Shared> shared_;  // also held by the token's callback
  std::optional<uint64_t> callback_;
};

}  // namespace kyv
