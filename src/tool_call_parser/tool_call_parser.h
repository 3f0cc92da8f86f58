// Tool calls that a model wrote into its answer text.
//
// Many models, offered tools, write their calls into the answer instead of
// the endpoint's native tool-call field. This module finds such calls in a
// finished answer and returns them as (name, JSON arguments) pairs, in the
// order found and without duplicates. Forms read:
//   - "<tool_call>" blocks holding JSON (mildly repaired) or function and
//     parameter tags;
//   - "[TOOL_CALLS]" blocks holding one call object or an array of them;
//   - DSML invoke blocks (with "｜DSML｜", "|DSML|" or "| DSML |" bars);
//   - fenced code blocks labelled "", js, json, jsonc, toolcall, tool_call or
//     javascript, holding exactly {"name": ..., "arguments": ...};
//   - bare {"name": ...} objects in the text, only when the switch
//     KYV_TEXT_TOOL_CALLS_BARE_JSON is on: by default an object that the model
//     merely quotes (from a web page, a document, a message) must not become a
//     call of a tool that writes files or sends messages.
//
// Pure functions: no state, no I/O except reading that switch at every parse.
// Positions are byte offsets; markers match byte for byte. Parsed objects keep
// their members sorted by key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace kyv::tool_call_parser {

inline constexpr const char* kBareJsonSwitch = "KYV_TEXT_TOOL_CALLS_BARE_JSON";

struct ParsedTextToolCall {
  std::string name;
  // An empty object when the form gives no arguments.
  SortedJson arguments = SortedJson::object();

  std::pair<std::string, SortedJson> as_tuple() const { return {name, arguments}; }
};

// The form a call was found in.
enum class TextToolCallSource {
  ToolCallTag,       // "<tool_call>" block
  FencedJson,        // fenced block or bare object, the text containing ```json or ```JSON
  InlineJson,        // fenced block or bare object otherwise
  ToolCallsBracket,  // "[TOOL_CALLS]" block
  Dsml,              // DSML invoke block
};

using SourcedToolCall = std::pair<ParsedTextToolCall, TextToolCallSource>;

// Every call found, in order, each with the form of its first appearance.
std::vector<SourcedToolCall> parse_text_tool_calls_with_sources(std::string_view text);

// The same calls as (name, arguments) pairs.
std::vector<std::pair<std::string, SortedJson>> parse_text_tool_calls(std::string_view text);

// Strict reader: the trimmed text must be exactly one JSON object with only
// the members "name" (a non-empty [A-Za-z0-9_]+ string) and "arguments".
std::optional<ParsedTextToolCall> extract_name_arguments(std::string_view text);

// Lenient reader: any object with a string member "name" (possibly empty);
// other members are ignored.
std::optional<ParsedTextToolCall> extract_name_arguments_value(const SortedJson& value);

namespace parse_xml_tool_calls {
// Strict parse; failing that, a text starting with "{" gets the missing "]"
// and then the missing "}" appended (counted everywhere, strings included)
// and is parsed once more.
std::optional<SortedJson> parse_json_with_basic_repair(std::string_view text);
}  // namespace parse_xml_tool_calls

// Appends the pair unless the list holds a call with the same name and equal
// arguments (see `json_equal`); the first pair keeps its source.
void push_dedup(std::vector<SourcedToolCall>& calls, ParsedTextToolCall call, TextToolCallSource source);

// JSON equality where a number's kind counts: 1 and 1.0 differ, floating
// values compare numerically (NaN is never equal), objects ignore order.
bool json_equal(const SortedJson& a, const SortedJson& b);

}  // namespace kyv::tool_call_parser
