// How the owners of tools plug into the built-in tool executor.
//
// The executor (agent/tool_executor.h) is a frame: it resolves a name and
// decides a few outcomes itself (unknown tool, the no-network refusal, the T
// form's errors, the user's choice), and hands everything else to what is
// registered here. Until something is registered for a name, a call that
// reaches it ends as an unknown tool under its canonical name.
//
// What can be registered:
//
//   - A code arm, for each short code of the code route (agent/tool_codes.h:
//     "Ws", "Kr", "Tk", ...), for "D", and for each code of the second table
//     ("C", "Fr", "Tq", ...). The arm reads the normalised arguments and
//     either finishes the call (its text is the result) or hands back a
//     rewrite: a canonical name and a fresh argument object, which the
//     executor runs as a quiet nested call labelled with the code. An arm
//     makes its own announcements and worklog records where its family says
//     so (emit_tool_call_event, announce_tool_done, finalize_tool_text).
//       register_code_arm("Ws", [](const ArmCall& c) -> ArmResult {
//         auto q = ...;  // read c.args
//         if (q.empty()) return std::string("（invalid arguments: W s 需要 q）");
//         return Rewrite{"web_search", SortedJson{{"query", q}}};
//       });
//   - An internal route, for the messaging names a rewrite may carry
//     ("__i_m__", "__i_v__", "__i_f__", "__i_rich__").
//   - The agent-builder route ("Ag_preview", "Ag_propose", "Ag_inspectMcp").
//   - The MCP route, for names beginning "mcp__".
//   - The tool registry provider: how the executor finds built-in registry
//     tools by name and invokes them with the application handle set. The
//     application installs it at start-up; tests install fakes.
//
// Registrations are process-wide and may change at any time; a call takes a
// copy of what it needs, so it never runs under the table's lock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/tool_executor.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::agent {

// A canonical call built by an arm.
struct Rewrite {
  std::string name;
  SortedJson args;
};

// A finished call's text, or a rewrite to run.
using ArmResult = std::variant<std::string, Rewrite>;

// What an arm is given.
struct ArmCall {
  const ToolCallContext& call;
  std::string_view code;        // canonical spelling: "Ws", "Ts", "D", "Fr"
  std::string_view family;      // "W", "Pr", ...; empty for second-table codes
  std::string_view operation;   // "s"; for the T form the action
  std::string_view code_label;  // "Ws", or "T:s" for the T form
  const SortedJson& args;       // the normalised arguments
};

using CodeArm = std::function<ArmResult(const ArmCall&)>;

// Whether a call of `tool_name` would run now: a short code (the T form
// included) when its arm is registered, an agent-builder name or an "mcp__"
// name when its route is, a built-in long name when the tool registry holds
// it, a plug-in tool when it is registered. Every other name cannot run. This
// is the answer behind tools_config::tool_can_run, so every place that offers
// tools asks it, and an arm registered later is offered from then on.
bool tool_can_run(std::string_view tool_name);

// Makes `tool_can_run` the answer of tools_config::tool_can_run (start-up).
void install_runnable_tool_check();

// Registers (or replaces) the arm of a code of the code route, of "D" or of a
// code of the second table; false, and nothing registered, for any other name.
bool register_code_arm(std::string_view code, CodeArm arm);
void unregister_code_arm(std::string_view code);
// The codes that have no arm yet, in table order (code route, "D", second table).
std::vector<std::string> codes_without_arm();

// The messaging names a rewrite may carry: the operation gets the call, the
// code label and the rewritten object, and its text is the call's result.
using InternalRoute =
    std::function<std::string(const ToolCallContext& call, std::string_view code_label, const SortedJson& payload)>;
bool register_internal_route(std::string_view internal_name, InternalRoute route);
void unregister_internal_route(std::string_view internal_name);

// The agent-builder names: (call, canonical name, normalised arguments, call label) → text.
using AgentBuilderRoute = std::function<std::string(const ToolCallContext& call, std::string_view canonical_name,
                                                    const SortedJson& args, std::string_view call_label)>;
void register_agent_builder_route(AgentBuilderRoute route);

// Names beginning "mcp__": the route's text, or nothing when the rest of the
// name names no server and tool (the call then ends as an unknown tool).
using McpRoute = std::function<std::optional<std::string>(const ToolCallContext& call,
                                                          std::string_view canonical_name, const SortedJson& args,
                                                          std::string_view call_label)>;
void register_mcp_route(McpRoute route);

// Built-in registry tools. `lookup` sees the current tools (it may build a
// registry per call); `with_app` lends `body` a copy of the invocation context
// whose application handle is filled from `app` (the agent cannot build that
// handle itself).
struct ToolRegistryProvider {
  std::function<std::shared_ptr<const tool_runtime_core::Tool>(std::string_view name)> lookup;
  std::function<tool_runtime_core::ToolOutcome(
      const doc_store::AppHandle& app, const tool_runtime_core::ToolInvocationContext& context,
      const std::function<tool_runtime_core::ToolOutcome(const tool_runtime_core::ToolInvocationContext&)>& body)>
      with_app;
};
void install_tool_registry_provider(ToolRegistryProvider provider);

// ---- what the executor reads ----------------------------------------------

std::optional<CodeArm> code_arm(std::string_view code);
std::optional<InternalRoute> internal_route(std::string_view internal_name);
AgentBuilderRoute agent_builder_route();
McpRoute mcp_route();
ToolRegistryProvider tool_registry_provider();

}  // namespace kyv::agent
