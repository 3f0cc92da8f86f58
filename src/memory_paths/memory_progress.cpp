#include "memory_paths/memory_progress.h"

#include <exception>

#include "platform/shell.h"

namespace kyv::memory {

Json to_json(const MemoryProgressPayload& payload) {
  Json out = Json::object();
  out["task"] = payload.task;
  out["phase"] = payload.phase;
  out["current"] = payload.current;
  out["total"] = payload.total;
  out["item"] = payload.item ? Json(*payload.item) : Json(nullptr);
  out["message"] = payload.message ? Json(*payload.message) : Json(nullptr);
  return out;
}

void emit_memory_progress(const doc_store::AppHandle& app, const MemoryProgressPayload& payload) {
  if (app.shell == nullptr) return;
  try {
    app.shell->emit("memory-progress", to_json(payload));
  } catch (const std::exception&) {
    // Progress is advisory: a window that cannot take it changes nothing.
  }
}

}  // namespace kyv::memory
