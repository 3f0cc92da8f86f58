// The environment switch of the `respond` finaliser tool.
#pragma once

namespace kyv::ai_client {

// True when KYV_CHAT_RESPOND_FINALIZER, trimmed, is "1", "on" or "true" (any
// case). Read on every call.
bool respond_finalizer_enabled_from_env();

}  // namespace kyv::ai_client
