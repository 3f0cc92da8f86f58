// The built-in tool catalogue: the 76 tools the assistant's model may be
// offered, in their fixed order, and the plan tools built on demand.
//
// The catalogue is constant data (catalogue.json, compiled in). It is parsed
// once per process on first use; every call hands out fresh copies, so a
// caller may change its entries (for example compress their schemas) freely.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_client/make_tool.h"
#include "core/json.h"

namespace kyv::tools_config {

// One catalogue entry. `name` is always the same text as `id`.
struct ToolEntry {
  std::string id;           // short code: "Ka", "T", "Xs", or "live_feed_query" ...
  std::string name;         // == id
  std::string description;  // the text given to the model
  std::string category;     // "information", "plan", "shell", ...
  SortedJson parameters;    // JSON Schema object of the arguments

  bool operator==(const ToolEntry&) const = default;
};

// The 76 entries in catalogue order: `Ka` first, `Xs` last.
std::vector<ToolEntry> tools_entries();

// The same 76 entries without copying them: the process's one parsed
// catalogue, alive until exit. Selections read here and copy only what they
// hand out.
std::span<const ToolEntry> catalogue_entries();

// The catalogue entry with exactly this id, or null.
const ToolEntry* find_catalogue_entry(std::string_view id);

// The recipient schema shared by the outbound messaging tools: one recipient
// as a string, or two or more as an array of strings.
SortedJson interact_to_property_schema();

// The three targeting properties shared by the outbound messaging tools, as a
// map from property name to schema: `channel`, `chatType`, `sendMode`.
SortedJson interact_target_channel_properties();

// Which form the `steps` argument of the planning tool takes.
enum class PfStepsFormat {
  Dsl,        // plan DSL text
  JsonArray,  // an array of step objects whose `role` is one of the given ids
};

// The planning tool `Pf` in the chosen form. The DSL form ignores `role_ids`.
ai_client::ToolDefinition make_pf_tool_with_steps_format(std::span<const std::string> role_ids,
                                                         PfStepsFormat format);

// `Px`: preview of a finished predecessor step inside a running plan step.
ai_client::ToolDefinition make_px_tool();

// `Py`: approve and start the pending proposed plan of a chat-platform session.
ai_client::ToolDefinition make_py_tool();

}  // namespace kyv::tools_config
