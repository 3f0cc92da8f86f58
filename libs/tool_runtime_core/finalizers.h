// The tools a role may still use when the context-budget advisory forces a
// turn to wrap up: two-letter codes of the agent tool catalogue.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace kyv::tool_runtime_core::finalizers {

using FinalizerSet = std::unordered_set<std::string>;

// By role name (byte for byte): writer Fw Fk; researcher Im; governance
// Fm Fd Fk Im; summarizer nothing; assistant Im If; any other role Im.
// `with_step_reader` adds Px (reading an earlier plan step's output).
FinalizerSet finalizers_for(std::string_view role, bool with_step_reader);

}  // namespace kyv::tool_runtime_core::finalizers
