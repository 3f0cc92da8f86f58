// Hooks through which the request registry reaches the assistant turn
// pipeline, which sits above this module. Each does nothing until the turn
// pipeline installs its function at start-up. Setting and calling are safe
// from any thread.
#pragma once

#include <functional>
#include <string_view>

#include "core/managed_state.h"

namespace kyv::platform {
class Shell;
}

namespace kyv::request_hooks {

// Forgets the delivery record the turn pipeline keeps for a request.
using ClearHostDelivery = std::function<void(std::string_view request_id)>;
// Forgets a request's outbound-delivery log.
using ClearOutboundLog = std::function<void(std::string_view request_id)>;
// Ends a turn paused waiting for the user's choice; true when one was paused.
using CancelPendingUserChoice =
    std::function<bool(platform::Shell* shell, ManagedStates* states, std::string_view request_id)>;

void set_clear_host_delivery(ClearHostDelivery fn);
void set_clear_outbound_log(ClearOutboundLog fn);
void set_cancel_pending_user_choice(CancelPendingUserChoice fn);

// Callers: no-ops (false) while no function is installed.
void clear_host_delivery(std::string_view request_id);
void clear_outbound_log(std::string_view request_id);
bool cancel_pending_user_choice(platform::Shell* shell, ManagedStates* states, std::string_view request_id);

}  // namespace kyv::request_hooks
