// The executor's vocabulary of tool names, as data: the short-code table,
// the code route (family and operation of each code), the second table that
// is reached after the no-network gate, and the set of built-in long names.
//
// Short codes are recognised after trimming and without regard to ASCII case
// (their canonical spelling replaces what the model wrote); everything else,
// long names included, is compared exactly and untrimmed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kyv::agent::tool_codes {

// One code of the code route: reached before the plan load and the gate.
struct RouteCode {
  std::string_view code;       // canonical spelling, "Ws"
  std::string_view family;     // "W"; two letters for "Tk", "Pg" and "Pr"
  std::string_view operation;  // "s"
  // The canonical tool the code's arm rewrites to ("web_search"), or where
  // it hands over directly ("direct: ..." for Tk, Pg and D).
  std::string_view target;
};

// One code of the second table: a rewrite to `target` after the gate.
struct SecondTableCode {
  std::string_view code;
  std::string_view target;
};

// The 72 entries matched case-insensitively, in table order.
std::span<const std::string_view> short_code_table();

// The 52 two-letter codes of the code route (Py, Xs and Ep included).
std::span<const RouteCode> route_codes();

// "C" and the 20 codes of the second table.
std::span<const SecondTableCode> second_table_codes();

// The 64 built-in long names that the tool registry may hold.
std::span<const std::string_view> builtin_long_names();

// Step 1 of a call: the table spelling when the trimmed name matches a short
// code ignoring ASCII case, else the name unchanged (untrimmed).
std::string canonical_tool_name(std::string_view name);

const RouteCode* find_route_code(std::string_view canonical);
const SecondTableCode* find_second_table_code(std::string_view canonical);
bool is_builtin_long_name(std::string_view canonical);

// The one-letter codes of the code route.
inline constexpr std::string_view kDelegationCode = "D";
inline constexpr std::string_view kTechCardFormCode = "T";

// The agent-builder names (letter case counts).
bool is_agent_builder_name(std::string_view canonical);

// The label of the T form: "T:" and the action.
std::string t_form_label(std::string_view action);

}  // namespace kyv::agent::tool_codes
