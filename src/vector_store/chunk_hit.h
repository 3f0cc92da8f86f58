// The record in which every retrieval component carries one found chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kyv::vector_store {

// Reserved source ids that retrieval treats specially.
inline constexpr const char* kChatSourceId = "__chat__";
inline constexpr const char* kMemorySourceId = "__memory__";
inline constexpr const char* kEntitySourceId = "__entity__";
inline constexpr const char* kEntityRelationSourceId = "__entity_relation__";
inline constexpr const char* kImageAssetsSourceId = "__image_assets__";
inline constexpr const char* kKxserverSourceId = "__kxserver__";
inline constexpr const char* kSessionMemoSourceId = "__session_memo__";

struct ChunkHit {
  // Time anchor of a conversation hit; no scan fills it.
  std::optional<int64_t> scroll_anchor_at_ms;
  // Character offset of the chunk in its document, when the row has one.
  std::optional<int64_t> start_char_offset;
  std::string path;
  std::string text;
  std::string source_id;
  std::optional<float> vector_score;
  std::optional<float> source_boost;
  std::optional<float> lexical_score;
  // The ranking score: the similarity from a scan, recomputed by rescoring.
  float score = 0.0f;
};

// Memory card paths: a document card is "semantic/d-….md", a topic card
// "semantic/t-…"; both at least 11 bytes long.
bool is_doc_card_path(std::string_view path);
bool is_topic_card_path(std::string_view path);

}  // namespace kyv::vector_store
