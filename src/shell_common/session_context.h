// session_context: what a session id says about its conversation.
//
// Desktop chats use ids without the channel shape; channel conversations use
// "{kind}:{channel id}:{peer}"; one participant's memory of a channel
// conversation uses that id followed by ":owner:{id}" or ":guest:{id}". The
// memo key names the conversation's session memo: every participant of one
// channel conversation shares it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kyv::session_context {

struct SessionContext {
  std::string session_id;  // the given id trimmed; empty when none was given
  std::string memo_key;    // empty when no id was given
  std::optional<std::string> transport_kind;
  std::optional<std::string> channel_id;
  std::optional<std::string> transport_session_id;
  std::optional<std::string> channel_session_id;  // trimmed pieces joined by ":"
  std::optional<std::string> actor_class;         // "owner" or "guest"
  std::optional<std::string> peer_id;             // the participant's id
  bool is_channel = false;

  // Never fails: anything that is not a channel form is a desktop id.
  static SessionContext parse(std::optional<std::string_view> session_id);
};

}  // namespace kyv::session_context
