// Finding past chat sessions by meaning: the best cosine score of each
// session's "__chat__" chunks, with session-prefix and message-meta filters.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::vector_store {

struct ChatSearchHit {
  std::string session_id;
  float score = 0.0f;
};
// {"session_id", "score"}; a score that is not finite is null.
Json to_json(const ChatSearchHit& hit);
// A score as its shortest decimal, or null when it is not finite.
Json finite_score_json(float score);

struct ChatSessionFilter {
  std::optional<std::string> memory_session_prefix;
  std::optional<std::string> memory_scope;
  std::optional<std::string> actor_class;
  std::optional<std::string> sender_id;
  std::optional<std::string> source_trust;
};

bool chat_session_matches_filter(const doc_store::AppHandle& app, const std::string& session_id,
                                 const ChatSessionFilter& filter);

inline constexpr uint32_t kChatSearchDefaultLimit = 10;
inline constexpr uint32_t kChatSearchMaxLimit = 50;

Result<std::vector<ChatSearchHit>> rag_search_chat_by_vector(const doc_store::AppHandle& app, const std::string& query,
                                                             std::optional<uint32_t> limit,
                                                             const ChatSessionFilter& filter);

}  // namespace kyv::vector_store
