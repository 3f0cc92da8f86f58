#include "outbound_thread_policy/outbound_thread_policy.h"

#include <array>

#include "channel_registry/session_id.h"
#include "chat_store/hooks.h"
#include "chat_store/neighbours.h"
#include "core/utf8.h"

namespace kyv::outbound_thread_policy {

namespace {

constexpr std::array<std::string_view, 5> kThreadKinds = {"lark", "feishu", "wechat", "dingtalk",
                                                          "sample-dingtalk"};

bool present(const std::optional<std::string>& id) { return id && !utf8::trim(*id).empty(); }

std::optional<std::string> thread_from_session(std::string_view session_id) {
  const std::string_view id = utf8::trim(session_id);
  if (id.empty()) return std::nullopt;
  if (auto mine = channel_archive::parse_my_channel_rag_session_id(id); mine && is_thread_kind(mine->transport_kind))
    return outbound_thread_id_from_summary_parts(mine->transport_kind, mine->channel_id, mine->transport_session_id);
  if (auto parts = channel_registry::parse_channel_session_id(id); parts && is_thread_kind(parts->kind))
    return outbound_thread_id_from_summary_parts(parts->kind, parts->channel_id, parts->peer);
  return std::nullopt;
}

}  // namespace

bool is_thread_kind(std::string_view kind) {
  kind = utf8::trim(kind);
  for (std::string_view k : kThreadKinds)
    if (k == kind) return true;
  return false;
}

std::string outbound_thread_id_from_summary_parts(std::string_view kind, std::string_view channel_id,
                                                  std::string_view third_part) {
  kind = utf8::trim(kind);
  channel_id = utf8::trim(channel_id);
  third_part = utf8::trim(third_part);
  std::string peer(third_part);
  if (!third_part.empty()) {
    auto parsed = channel_registry::parse_channel_session_id(third_part);
    if (parsed && utf8::eq_ignore_ascii_case(parsed->kind, kind) && parsed->channel_id == channel_id &&
        !parsed->peer.empty())
      peer = parsed->peer;
  }
  std::string out(kind);
  out += kThreadIdSeparator;
  out += channel_id;
  out += kThreadIdSeparator;
  out += peer;
  return out;
}

Result<std::optional<std::string>> resolve_outbound_thread_id(const doc_store::AppHandle&,
                                                              const std::optional<std::string>& session_id,
                                                              const std::optional<std::string>& channel_id,
                                                              const std::optional<std::string>& target_id) {
  const bool has_channel = present(channel_id);
  const bool has_target = present(target_id);
  if (has_channel != has_target) return fail(kNeedBothIdsText);
  if (has_channel) return fail(kExplicitThreadsUnavailableText);
  if (!session_id) return std::optional<std::string>();
  return thread_from_session(*session_id);
}

void install_chat_store_hooks() {
  chat_store::update_hooks([](chat_store::ChatStoreHooks& hooks) {
    hooks.resolve_outbound_thread_id = [](const doc_store::AppHandle& app, const std::string& session_id) {
      return resolve_outbound_thread_id(app, session_id, std::nullopt, std::nullopt);
    };
  });
}

}  // namespace kyv::outbound_thread_policy
