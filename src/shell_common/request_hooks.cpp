#include "shell_common/request_hooks.h"

#include "core/hooks.h"

namespace kyv::request_hooks {

namespace {

struct Slots {
  ClearHostDelivery clear_host_delivery;
  ClearOutboundLog clear_outbound_log;
  CancelPendingUserChoice cancel_pending_user_choice;
};

// Callers get a copy, called outside the lock, so a hook may itself install hooks.
HookSlots<Slots>& slots() { return hook_slots<Slots>(); }

}  // namespace

void set_clear_host_delivery(ClearHostDelivery fn) {
  slots().update([&](Slots& s) { s.clear_host_delivery = std::move(fn); });
}

void set_clear_outbound_log(ClearOutboundLog fn) {
  slots().update([&](Slots& s) { s.clear_outbound_log = std::move(fn); });
}

void set_cancel_pending_user_choice(CancelPendingUserChoice fn) {
  slots().update([&](Slots& s) { s.cancel_pending_user_choice = std::move(fn); });
}

void clear_host_delivery(std::string_view request_id) {
  if (auto fn = slots().get().clear_host_delivery) fn(request_id);
}

void clear_outbound_log(std::string_view request_id) {
  if (auto fn = slots().get().clear_outbound_log) fn(request_id);
}

bool cancel_pending_user_choice(platform::Shell* shell, ManagedStates* states, std::string_view request_id) {
  if (auto fn = slots().get().cancel_pending_user_choice) return fn(shell, states, request_id);
  return false;
}

}  // namespace kyv::request_hooks
