// Shared prompt sections: the compiled-in catalogue of rule texts that
// prompts share, the generated tool-family overview, and the selector that
// picks the sections for the tools a prompt offers (full or boot layer).
// Pure functions of their arguments; the texts cannot change at run time.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "prompt/hooks.h"

namespace kyv::skills {

using SharedPromptSection = prompt::SharedPromptSection;
using PromptLayer = prompt::PromptLayer;
using ToolSet = std::set<std::string, std::less<>>;

inline constexpr std::string_view kToolFamilyHintsId = "shared/tool-family-hints";
inline constexpr std::string_view kPitfallsId = "shared/pitfalls-common";

// The catalogue text of an id (matched exactly), untrimmed; none otherwise.
std::optional<std::string_view> built_in_shared_prompt_text(std::string_view id);

// "工具族选择\n..." for the offered tools; none when no line applies.
std::optional<std::string> tool_family_hints_markdown(const ToolSet& tools);

// "易错点速查\n- anchor：body..." for the offered tools; none when no row applies.
std::optional<std::string> build_pitfalls_section_for_tool_names(const ToolSet& tools);

// The sections for a prompt, in order. An absent role id counts as the
// default role; a given empty one does not.
std::vector<SharedPromptSection> get_shared_prompt_sections_for_tool_names_with_layer(
    const std::optional<std::string>& role_id, const std::vector<std::string>& tool_names, PromptLayer layer);

}  // namespace kyv::skills
