// Which tools a plan step may call: the no-network rule.
//
// A task whose text forbids network lookups ("不联网", ...) puts every step of
// its plan under the rule, and the tool executor refuses the network and
// retrieval tools for it. These predicates are the one place where the
// phrases and the tool names of the rule live.
#pragma once

#include <string_view>

#include "agent/plan_records.h"

namespace kyv::agent {

// True when the trimmed text is not empty and contains one of the phrases
// that forbid network queries.
bool text_implies_no_network_or_retrieval(std::string_view text);

// The goal text, else the plan's original question, else any step's goal
// (not the title).
bool plan_or_goal_disallows_network_tools(const AgentPlanMeta* plan, std::string_view goal);

// The 24 network and retrieval tools, by exact name ("Ws", "web_search", ...).
bool tool_is_disallowed_by_no_network_rule(std::string_view tool_name);

}  // namespace kyv::agent
