// The progress event of the long memory passes ("memory-progress"): one
// payload for every pass, keys in this order, nulls written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "doc_store/app_db.h"

namespace kyv::memory {

struct MemoryProgressPayload {
  std::string task;
  std::string phase;
  uint32_t current = 0;
  uint32_t total = 0;
  std::optional<std::string> item;
  std::optional<std::string> message;
};

// {"task", "phase", "current", "total", "item", "message"}.
Json to_json(const MemoryProgressPayload& payload);

// Sends "memory-progress" to every window; a failure to send is ignored.
void emit_memory_progress(const doc_store::AppHandle& app, const MemoryProgressPayload& payload);

}  // namespace kyv::memory
