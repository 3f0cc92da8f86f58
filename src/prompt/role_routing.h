// The routing rules of a role's skills section: which tool short name to use
// for which job, chosen only from the tools the role is offered this turn so
// that the prompt never points the model at a tool it does not have.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyv::system_prompt_builder {

// The opening rule, then for "assistant" the built-in decision-priority
// text, then "【本角色路由】" with the role's lines whose tools are offered;
// paragraphs joined by "\n\n". Role ids and tool names compare exactly.
// Always present, as the opening rule is.
std::optional<std::string> build_role_tool_routing_section(std::string_view role_id,
                                                           const std::vector<std::string>& tool_names);

}  // namespace kyv::system_prompt_builder
