// A set of hook slots shared across threads.
//
// Modules that hand work to subsystems built elsewhere keep a struct of
// `std::function` slots. Readers take a copy (so a slot can be called without
// holding the lock, even while another thread installs a new one); writers
// edit the installed set in place under the lock.
#pragma once

#include <functional>
#include <mutex>

namespace kyv {

template <class Slots>
class HookSlots {
 public:
  HookSlots() = default;
  HookSlots(const HookSlots&) = delete;
  HookSlots& operator=(const HookSlots&) = delete;

  // A copy of the installed slots.
  Slots get() const {
    std::lock_guard lock(mu_);
    return slots_;
  }

  // Installs or changes slots.
  void update(const std::function<void(Slots&)>& edit) {
    std::lock_guard lock(mu_);
    edit(slots_);
  }

 private:
  mutable std::mutex mu_;
  Slots slots_;  // guarded by mu_
};

// The one installed set of a slot struct, created on first use (so hooks can
// be installed from static initialisers of other files).
template <class Slots>
HookSlots<Slots>& hook_slots() {
  static HookSlots<Slots> installed;
  return installed;
}

}  // namespace kyv
