// The context records a question arrives with: earlier turns, attached
// documents, the open document's outline and blocks, the cursor context and
// the roles the question mentions. Read from a JSON object (unknown members
// ignored) or from an array of the fields in order, through the core's typed
// reader; integers are signed 32-bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.h"

namespace kyv::vector_store {

// One earlier turn of the conversation.
struct RagChatTurn {
  std::string role;
  std::string content;
  std::optional<std::vector<std::string>> image_urls;  // null or absent: none
  std::optional<std::string> sent_at;                  // null or absent: none
};
KYV_RECORD(RagChatTurn, KYV_FIELD(role, "role"), KYV_FIELD(content, "content"),
           KYV_FIELD(image_urls, "imageUrls"), KYV_FIELD(sent_at, "sentAt"));

// A document attached as background: its path (the title) and its text.
struct RagBackgroundDoc {
  std::string path;
  std::string content;
};
KYV_RECORD(RagBackgroundDoc, KYV_FIELD(path, "path"), KYV_FIELD(content, "content"));

// One heading of the open document: `text` is the heading text.
struct DocOutlineEntry {
  std::string id;
  int32_t pos = 0;
  int32_t level = 0;
  std::string text;
};
KYV_RECORD(DocOutlineEntry, KYV_FIELD(id, "id"), KYV_FIELD(pos, "pos"), KYV_FIELD(level, "level"),
           KYV_FIELD(text, "text"));

// One block of the open document: `index` is its number, `preview` its text.
struct DocBlockEntry {
  int32_t index = 0;
  std::string preview;
};
KYV_RECORD(DocBlockEntry, KYV_FIELD(index, "index"), KYV_FIELD(preview, "preview"));

// The editor's cursor context: a record without members (any object, or an
// empty array); nothing of it is kept.
struct CursorContext {};
KYV_RECORD(CursorContext);

// The roles the question mentions with "@".
struct RagCollaborationIntent {
  std::vector<std::string> mentioned_role_ids;
  std::vector<std::string> unknown_mention_tokens;
};
KYV_RECORD(RagCollaborationIntent, KYV_FIELD(mentioned_role_ids, "mentionedRoleIds").or_default(),
           KYV_FIELD(unknown_mention_tokens, "unknownMentionTokens").or_default());

}  // namespace kyv::vector_store
