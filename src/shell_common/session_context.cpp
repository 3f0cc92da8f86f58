#include "shell_common/session_context.h"

#include <fmt/format.h>

#include "channel_archive/session_id.h"
#include "channel_registry/session_id.h"
#include "core/utf8.h"

namespace kyv::session_context {

SessionContext SessionContext::parse(std::optional<std::string_view> session_id) {
  SessionContext ctx;
  if (!session_id) return ctx;
  const std::string_view id = utf8::trim(*session_id);
  if (id.empty()) return ctx;
  ctx.session_id = std::string(id);

  if (auto memory = channel_archive::parse_channel_memory_session_id(id)) {
    if (auto parts = channel_registry::parse_channel_session_id(memory->transport_session_id)) {
      ctx.is_channel = true;
      ctx.transport_kind = parts->kind;
      ctx.channel_id = parts->channel_id;
      ctx.transport_session_id = parts->peer;
      ctx.memo_key = memory->transport_session_id;
      ctx.channel_session_id = memory->transport_session_id;
      ctx.actor_class = memory->role;
      ctx.peer_id = memory->speaker_id;
      return ctx;
    }
  }
  if (auto parts = channel_registry::parse_channel_session_id(id)) {
    ctx.is_channel = true;
    ctx.channel_session_id = fmt::format("{}:{}:{}", parts->kind, parts->channel_id, parts->peer);
    ctx.memo_key = *ctx.channel_session_id;
    ctx.transport_kind = std::move(parts->kind);
    ctx.channel_id = std::move(parts->channel_id);
    ctx.transport_session_id = std::move(parts->peer);
    return ctx;
  }
  ctx.memo_key = fmt::format("desktop:{}", id);
  return ctx;
}

}  // namespace kyv::session_context
