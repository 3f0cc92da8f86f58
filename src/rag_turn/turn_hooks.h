// Services a turn needs from subsystems built elsewhere (channel registry,
// agent roles, channel archive, task routing, role delegation) and from the
// pause for the user's choice. Each empty slot gives the fallback named on
// it; owners install theirs at start-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::vector_store::turn_hooks {

struct ChannelBinding {
  std::optional<std::string> role_id;
};

struct Slots {
  // The channel binding of a session id. Empty: none.
  std::function<Result<std::optional<ChannelBinding>>(const doc_store::AppHandle&, std::string_view session_id)>
      channel_binding_by_session_id;
  // Whether a role may be addressed with "@". Empty: false.
  std::function<bool(const doc_store::AppHandle&, std::string_view role_id)> role_supports_explicit_collaboration;
  // An inbound channel text without its display tail. Empty: unchanged.
  std::function<std::string(std::string_view text)> strip_inbound_display_tail;
  // Whether a reply is only the letter of a choice option. Empty: false.
  std::function<bool(std::string_view text)> looks_like_choice_only_reply;
  // Resets the request's delegation budget. Empty: nothing.
  std::function<void(std::string_view request_id)> reset_rag_delegation_budget;
  // Takes the paused-turn state left under a request id; true when there was
  // one. Empty: false.
  std::function<bool(std::string_view request_id)> take_pending_user_choice;
};

void set_slots(Slots slots);
void update(const std::function<void(Slots&)>& edit);
Slots slots();

}  // namespace kyv::vector_store::turn_hooks
