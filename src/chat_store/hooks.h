// Hooks: where the chat store hands work to subsystems that are built later
// (device-sync change capture and apply, the channel conversation archive,
// the outbound thread policy). Each slot is empty until its owner installs
// it; an empty slot does nothing, or gives "nothing" where a value is asked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chat_store/chat_store.h"

namespace kyv::chat_store {

struct ChatStoreHooks {
  // Device-sync change capture. Never fails the caller.
  std::function<void(const AppHandle&, const std::string& session_id, const std::string& message_id,
                     const std::string& role, const std::string& content, const std::string& created_at,
                     const std::optional<std::string>& meta)>
      on_message_upsert;
  std::function<void(const AppHandle&, const ChatSessionMeta&)> on_session_meta_upsert;
  std::function<void(const AppHandle&, const std::string& session_id, const std::string& deleted_at)>
      on_session_meta_tombstone;
  // Device-sync apply: removes copies of one message written by two devices.
  std::function<void(const AppHandle&, const std::string& session_id)> heal_session_cross_writer_message_duplicates;
  // The channel archive's messages of a "my-channel:" session id. Empty:
  // such a session has no messages yet.
  std::function<Result<std::vector<ChatMessage>>(const AppHandle&, const std::string& session_id)>
      chat_session_load_my_channel_rag;
  // The outbound thread id of a channel conversation's session id; nothing
  // or an error skips the thread folders of the artifact list.
  std::function<Result<std::optional<std::string>>(const AppHandle&, const std::string& session_id)>
      resolve_outbound_thread_id;
};

// A copy of the installed hooks (safe from any thread).
ChatStoreHooks hooks();
void update_hooks(const std::function<void(ChatStoreHooks&)>& edit);

}  // namespace kyv::chat_store
