// The answer stream preview: the visible text a turn streams, mirrored per
// conversation as the event "rag-stream-preview".
//
// A turn registers its request id with its session id; from then on every
// non-empty visible delta that the chat client streams for that request is
// broadcast with the session id, whether or not the turn also sends
// "rag-answer-chunk" (channel and comment turns do not). The registration
// ends when the guard is destroyed.
//
// One process-wide table keyed by the trimmed request id, under one mutex
// held for a single map access; the broadcast happens after it is released.
#pragma once

#include <string>
#include <string_view>

#include "doc_store/app_db.h"

namespace kyv::rag_stream_preview {

inline constexpr const char* kStreamPreviewEvent = "rag-stream-preview";

// Registers (request id, session id), both trimmed; a blank one registers
// nothing. A registration of the same id is replaced.
void register_inner(std::string_view request_id, std::string_view session_id);

// Owns a registration (or none: it is returned even when nothing was
// registered). Destroying it removes the entry of its trimmed request id,
// whoever wrote it.
class RagStreamPreviewGuard {
 public:
  RagStreamPreviewGuard(std::string request_id, std::string_view session_id);
  ~RagStreamPreviewGuard();
  RagStreamPreviewGuard(const RagStreamPreviewGuard&) = delete;
  RagStreamPreviewGuard& operator=(const RagStreamPreviewGuard&) = delete;

 private:
  std::string request_id_;  // as the turn gave it
};

// Broadcasts {"session_id", "request_id", "chunk", "accumulated"} when the
// request is registered and `chunk` is not empty. For an unregistered request
// it costs one lock and one lookup and allocates nothing.
void emit_if_registered(const doc_store::AppHandle& app, std::string_view request_id, std::string_view chunk,
                        std::string_view accumulated);

}  // namespace kyv::rag_stream_preview
