// The steps of a new plan as the model writes them, and two readers that take
// the first usable value under a list of alternative keys.
//
// The plan-forming tool's `steps` may be a JSON array of step objects, the
// JSON text of one, or a small line-oriented step language in two forms:
//
//   block form                         pipe form
//   --- step 1                         1|ai|researcher|-|Ws,Wv|收集资料
//   kind: ai                           2|ai|writer|1|Fw|撰写报告
//   role: researcher
//   tools: Ws, Wv
//   goal: 收集资料
//
// A step object built from the language holds at most "stepIndex", "kind"
// (always), "role", "goal" (always, trimmed), "readStepIds" and "tools".
// Every failure is one text meant for the model; the first error ends a parse.
// Lines are split at line feeds, one carriage return before a line feed is
// dropped; "trim" removes Unicode white space.
//
// Pure functions: no files, no state, any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kyv::agent::tools::plan {

using Steps = std::vector<SortedJson>;

// The hint appended to every `steps` error: how to write the argument.
// Its "\n" are the two characters backslash and n.
extern const std::string_view kStepsRecommendation;

// The `steps` member of the arguments as a list: an array's elements as they
// are, JSON text of an array, or the step language.
Result<Steps> pf_steps_from_arguments(const SortedJson& arguments);

// The step language in whichever form the text is.
Result<Steps> pf_parse_steps_dsl(std::string_view text);

// The block form: "---" headers, then "key: value" lines.
Result<Steps> pf_parse_steps_block_dsl(std::string_view text);

// One step object from the fields both forms read.
Result<SortedJson> pf_dsl_fields_to_step(std::optional<std::uint64_t> step_index, std::string_view kind,
                                         std::string_view role, std::string_view read_step_ids,
                                         std::string_view tools, std::string_view goal);

// The first key present, not null, whose value reads as a whole number
// (loosely, or as a decimal text below 2^64); nothing when none does.
std::optional<std::uint64_t> tool_arg_u64_first(const SortedJson& arguments, std::initializer_list<std::string_view> keys);

// The first key present whose value is a string (as stored, even empty), a
// boolean or a number (its JSON text); the empty text when none is.
std::string tool_arg_string_first(const SortedJson& arguments, std::initializer_list<std::string_view> keys);

}  // namespace kyv::agent::tools::plan
