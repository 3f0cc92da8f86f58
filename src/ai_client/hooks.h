// Named hooks into subsystems that sit above the chat client: the run trace's
// latency markers, the turn pipeline's stream preview, the citation
// preparation of a finished answer and the drawing commands' extended
// references. Each does nothing (or answers nothing) until its owner installs
// it at start-up; installing replaces the previous function.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "doc_store/app_db.h"

namespace kyv::ai_client::hooks {

using doc_store::AppHandle;

// (app, request id, marker name, fields)
using LatencyMarker = std::function<void(const AppHandle&, std::string_view, std::string_view, const Json&)>;
// (app, request id, visible delta, whole visible text)
using StreamPreview = std::function<void(const AppHandle&, std::string_view, std::string_view, std::string_view)>;
// (request id, answer, sources): may append to the answer and rewrite sources.
using PrepareAnswer = std::function<void(std::string_view, std::string&, Json&)>;
using ExtendedReference = std::function<std::optional<std::string>(const AppHandle&)>;

void set_latency_marker(LatencyMarker fn);
void set_stream_preview(StreamPreview fn);
void set_prepare_answer_and_sources(PrepareAnswer fn);
void set_mermaid_editor_reference(ExtendedReference fn);
void set_excalidraw_editor_reference(ExtendedReference fn);

void append_rag_latency_marker_for_request(const AppHandle& app, std::string_view request_id,
                                           std::string_view marker, const Json& fields);
void emit_if_registered(const AppHandle& app, std::string_view request_id, std::string_view delta,
                        std::string_view accumulated);
void rag_prepare_answer_and_sources_for_emit(std::string_view request_id, std::string& answer, Json& sources);
std::optional<std::string> mermaid_editor_ai_extended_reference(const AppHandle& app);
std::optional<std::string> excalidraw_editor_ai_extended_reference(const AppHandle& app);

}  // namespace kyv::ai_client::hooks
