// ManagedStates: the process-wide shared objects, one per type.
//
// The shell registers each object at start-up; commands look them up by
// type. Registering a type twice is a programming error and is reported.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "core/result.h"

namespace kyv {

class ManagedStates {
 public:
  // Fails with a text naming the type when it is already registered.
  template <class T>
  Result<void> manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) return fail(std::string("state type already managed: ") + typeid(T).name());
    return ok();
  }

  // The registered object, or nullptr.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;  // guarded by mu_
};

}  // namespace kyv
