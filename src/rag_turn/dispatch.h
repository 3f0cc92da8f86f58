// One tool call of an assistant turn, after the gate: the consecutive
// duplicate refusal, the policy records, the built-in executor, the call's
// metrics and completion record. Every outcome comes back as the tool's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "doc_store/app_db.h"
#include "tool_runtime_core/session.h"

namespace kyv::vector_store {

struct DispatchCall {
  doc_store::AppHandle app;
  std::optional<std::string> session_id;  // as the turn carries it
  std::string request_id;
  std::string call_id;
  std::string tool_name;
  Json arguments;  // as the gate normalised them
  std::string role_id;
  std::string question;
  bool enable_edit_tool = false;
  bool enable_file_tools = true;
};

// The collectors the executor fills: document source paths, image references.
struct DispatchCollectors {
  std::vector<std::string> source_paths;
  std::vector<std::string> image_refs;
};

std::string rag_dispatch_one(const DispatchCall& call, tool_runtime_core::ToolSession& session,
                             DispatchCollectors& collectors);

// One "tool_policy_decided" per allow record of the tool name.
void rag_trace_allow_policies(const doc_store::AppHandle& app, std::string_view request_id,
                              std::optional<std::string_view> session_id, std::string_view call_id,
                              std::string_view tool_name);

}  // namespace kyv::vector_store
