#include "rag_turn/agent_trace.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/runtime_events.h"
#include "core/utf8.h"
#include "platform/shell.h"

namespace kyv::vector_store {

Json agent_trace_payload(std::string_view request_id, std::string_view kind, std::string_view label,
                         std::optional<std::string_view> detail, std::string_view status) {
  Json detail_value = nullptr;
  if (detail) {
    const std::string_view trimmed = utf8::trim(*detail);
    if (!trimmed.empty()) {
      if (utf8::char_count(trimmed) <= kAgentTraceDetailMaxChars) {
        detail_value = std::string(trimmed);
      } else {
        detail_value = fmt::format("{}…", utf8::prefix_chars(trimmed, kAgentTraceDetailMaxChars));
      }
    }
  }
  // Inserted in byte order of the keys: the payload is a sorted map.
  Json payload = Json::object();
  payload["detail"] = std::move(detail_value);
  payload["kind"] = std::string(kind);
  payload["label"] = std::string(label);
  payload["requestId"] = std::string(request_id);
  payload["status"] = std::string(status);
  return payload;
}

void emit_agent_trace(const doc_store::AppHandle& app, std::string_view request_id, std::string_view kind,
                      std::string_view label, std::optional<std::string_view> detail, std::string_view status) {
  if (utf8::trim(request_id).empty() || utf8::trim(label).empty()) return;
  if (!app.shell) return;
  app.shell->emit(kAgentTraceEvent, agent_trace_payload(request_id, kind, label, detail, status));
}

Json tool_call_args_shape_for_trace(std::string_view tool_name, const Json& arguments) {
  std::vector<std::string> keys;
  if (arguments.is_object()) {
    for (const auto& [key, value] : arguments.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
  }
  Json shape = Json::object();
  shape["jsonObject"] = arguments.is_object();
  shape["keys"] = keys;
  shape["tool"] = std::string(tool_name);
  return shape;
}

void rag_trace_tool_requested(const doc_store::AppHandle& app, std::string_view request_id,
                              std::optional<std::string_view> session_id, std::string_view tool_call_id,
                              std::string_view tool_name, const Json& arguments) {
  agent::runtime_events::append_rag_tool_call_requested(app, session_id, request_id, tool_call_id, tool_name,
                                                        tool_call_args_shape_for_trace(tool_name, arguments));
}

}  // namespace kyv::vector_store
