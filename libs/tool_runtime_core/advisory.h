// The context-budget advisory after a round of tool calls.
//
// From the share of the context window the last model input used, and from
// how many of the run's rounds are gone, the advisory either reminds the
// model to wrap up soon (appended to the last tool result) or forces it to:
// a user message asks for the final answer and the offered tools shrink to
// the role's finalisers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "tool_runtime_core/context.h"
#include "tool_runtime_core/finalizers.h"
#include "tool_runtime_core/session.h"

namespace kyv::tool_runtime_core {

// Fractions of the context window.
struct AdvisoryThresholds {
  double info = 0.55;
  double warn = 0.7;
  double hard = 0.8;
  bool enabled = true;
};

// The application's thresholds.
inline constexpr AdvisoryThresholds kApplicationThresholds{0.55, 0.7, 0.8, true};

enum class Tier { None, Info, Warn, Hard };
// "None", "Info", "Warn", "Hard"
std::string_view tier_name(Tier tier);

struct AppendToToolResult {
  std::string text;
};
struct ForceWrapUp {
  std::string text;
  finalizers::FinalizerSet finalizers;
};
using AdvisoryAction = std::variant<std::monostate, AppendToToolResult, ForceWrapUp>;

struct Advisory {
  std::string role;
  double used_ratio = 0;
  std::uint32_t turn = 0;
  std::uint32_t max_turns = 0;
  bool with_step_reader = false;
  Tier tier = Tier::None;

  AdvisoryAction action() const;
};

// Nothing when the thresholds are off or the tier comes out None.
std::optional<Advisory> build_advisory(const AdvisoryThresholds& thresholds, const WindowProvider& window,
                                       const ToolSession& session, std::string_view role, bool with_step_reader);

// Applies an action to the round's messages (a JSON array of request
// messages) and offered tools (a JSON array of function definitions).
void apply_advisory_action(const AdvisoryAction& action, Json& messages, Json& offered_tools);

// Computes the advisory for the session and applies it.
void apply_post_round_advisory(const AdvisoryThresholds& thresholds, const ToolRuntimeContext& context,
                               const ToolSession& session, std::string_view role, bool with_step_reader,
                               Json& messages, Json& offered_tools);

}  // namespace kyv::tool_runtime_core
