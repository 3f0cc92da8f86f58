#include "ai_client/hooks.h"

#include <mutex>

namespace kyv::ai_client::hooks {
namespace {

struct Installed {
  std::mutex mu;
  LatencyMarker latency;               // guarded by mu
  StreamPreview preview;               // guarded by mu
  PrepareAnswer prepare;               // guarded by mu
  ExtendedReference mermaid;           // guarded by mu
  ExtendedReference excalidraw;        // guarded by mu
};

Installed& installed() {
  static Installed instance;
  return instance;
}

// A copy taken under the lock, so a hook runs without holding it.
template <class Fn>
Fn get(Fn Installed::*field) {
  auto& i = installed();
  std::lock_guard lock(i.mu);
  return i.*field;
}

template <class Fn>
void set(Fn Installed::*field, Fn fn) {
  auto& i = installed();
  std::lock_guard lock(i.mu);
  i.*field = std::move(fn);
}

}  // namespace

void set_latency_marker(LatencyMarker fn) { set(&Installed::latency, std::move(fn)); }
void set_stream_preview(StreamPreview fn) { set(&Installed::preview, std::move(fn)); }
void set_prepare_answer_and_sources(PrepareAnswer fn) { set(&Installed::prepare, std::move(fn)); }
void set_mermaid_editor_reference(ExtendedReference fn) { set(&Installed::mermaid, std::move(fn)); }
void set_excalidraw_editor_reference(ExtendedReference fn) { set(&Installed::excalidraw, std::move(fn)); }

void append_rag_latency_marker_for_request(const AppHandle& app, std::string_view request_id,
                                           std::string_view marker, const Json& fields) {
  if (auto fn = get(&Installed::latency)) fn(app, request_id, marker, fields);
}

void emit_if_registered(const AppHandle& app, std::string_view request_id, std::string_view delta,
                        std::string_view accumulated) {
  if (delta.empty()) return;
  if (auto fn = get(&Installed::preview)) fn(app, request_id, delta, accumulated);
}

void rag_prepare_answer_and_sources_for_emit(std::string_view request_id, std::string& answer, Json& sources) {
  if (auto fn = get(&Installed::prepare)) fn(request_id, answer, sources);
}

std::optional<std::string> mermaid_editor_ai_extended_reference(const AppHandle& app) {
  auto fn = get(&Installed::mermaid);
  return fn ? fn(app) : std::nullopt;
}

std::optional<std::string> excalidraw_editor_ai_extended_reference(const AppHandle& app) {
  auto fn = get(&Installed::excalidraw);
  return fn ? fn(app) : std::nullopt;
}

}  // namespace kyv::ai_client::hooks
