#include "ai_client/respond_finalizer_env.h"

#include "core/env.h"
#include "core/utf8.h"

namespace kyv::ai_client {

bool respond_finalizer_enabled_from_env() {
  auto value = env::get("KYV_CHAT_RESPOND_FINALIZER");
  if (!value) return false;
  std::string v = utf8::to_ascii_lower(utf8::trim(*value));
  return v == "1" || v == "on" || v == "true";
}

}  // namespace kyv::ai_client
