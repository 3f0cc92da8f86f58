#include "shell_common/request_hooks.h"

#include <mutex>

namespace kyv::request_hooks {

namespace {

std::mutex mu;
ClearHostDelivery clear_host_delivery_fn;              // guarded by mu
ClearOutboundLog clear_outbound_log_fn;                // guarded by mu
CancelPendingUserChoice cancel_pending_user_choice_fn;  // guarded by mu

// A copy is called outside the lock so a hook may itself install hooks.
template <class Fn>
Fn copy_of(const Fn& fn) {
  std::lock_guard lock(mu);
  return fn;
}

}  // namespace

void set_clear_host_delivery(ClearHostDelivery fn) {
  std::lock_guard lock(mu);
  clear_host_delivery_fn = std::move(fn);
}

void set_clear_outbound_log(ClearOutboundLog fn) {
  std::lock_guard lock(mu);
  clear_outbound_log_fn = std::move(fn);
}

void set_cancel_pending_user_choice(CancelPendingUserChoice fn) {
  std::lock_guard lock(mu);
  cancel_pending_user_choice_fn = std::move(fn);
}

void clear_host_delivery(std::string_view request_id) {
  if (auto fn = copy_of(clear_host_delivery_fn)) fn(request_id);
}

void clear_outbound_log(std::string_view request_id) {
  if (auto fn = copy_of(clear_outbound_log_fn)) fn(request_id);
}

bool cancel_pending_user_choice(platform::Shell* shell, ManagedStates* states, std::string_view request_id) {
  if (auto fn = copy_of(cancel_pending_user_choice_fn)) return fn(shell, states, request_id);
  return false;
}

}  // namespace kyv::request_hooks
