#include "tools_config/catalogue.h"

#include <cstdlib>
#include <utility>

#include "core/json_parse.h"
#include "core/log.h"
#include "tools_config/catalogue_data.h"
#include "tools_config/schema.h"

namespace kyv::tools_config {
namespace {

constexpr std::size_t kEntryCount = 76;

struct Catalogue {
  std::vector<ToolEntry> entries;
  // The plan tools that are built on demand: {"name", "description"[, "parameters"]}.
  SortedJson built_on_demand;
};

// The data is compiled in and checked by the tests, so a bad file is a
// programming error, not a condition to recover from.
[[noreturn]] void corrupt(std::string_view what) {
  log::linef("tools_config", "built-in tool catalogue is corrupt: {}", what);
  std::abort();
}

const std::string& text_of(const SortedJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) corrupt(fmt::format("\"{}\" is not a text", key));
  return it->get_ref<const std::string&>();
}

const SortedJson& schema_of(const SortedJson& object) {
  auto it = object.find("parameters");
  if (it == object.end() || !it->is_object()) corrupt("\"parameters\" is not an object");
  return *it;
}

Catalogue load() {
  SortedJson doc = parse_json_sorted(detail::kCatalogueJson).value_or(SortedJson());
  if (!doc.is_object()) corrupt("not a JSON object");
  auto entries = doc.find("entries");
  if (entries == doc.end() || !entries->is_array() || entries->size() != kEntryCount)
    corrupt(fmt::format("\"entries\" is not a list of {}", kEntryCount));

  Catalogue catalogue;
  catalogue.entries.reserve(kEntryCount);
  for (const SortedJson& item : *entries) {
    if (!item.is_object()) corrupt("an entry is not an object");
    ToolEntry entry;
    entry.id = text_of(item, "id");
    entry.name = entry.id;
    entry.description = text_of(item, "description");
    entry.category = text_of(item, "category");
    entry.parameters = schema_of(item);
    catalogue.entries.push_back(std::move(entry));
  }

  auto on_demand = doc.find("builtOnDemand");
  if (on_demand == doc.end() || !on_demand->is_object()) corrupt("\"builtOnDemand\" is missing");
  for (const char* key : {"PfDsl", "PfArray", "Px", "Py"}) {
    auto it = on_demand->find(key);
    if (it == on_demand->end() || !it->is_object()) corrupt(fmt::format("\"{}\" is missing", key));
    text_of(*it, "name");
    text_of(*it, "description");
  }
  schema_of(on_demand->at("Px"));
  schema_of(on_demand->at("Py"));
  catalogue.built_on_demand = std::move(*on_demand);
  return catalogue;
}

const Catalogue& catalogue() {
  static const Catalogue instance = load();
  return instance;
}

const SortedJson& on_demand(const char* key) { return catalogue().built_on_demand.at(key); }

ai_client::ToolDefinition make_on_demand_tool(const char* key) {
  const SortedJson& tool = on_demand(key);
  return ai_client::make_tool(text_of(tool, "name"), text_of(tool, "description"),
                              schema_of(tool));
}

}  // namespace

std::vector<ToolEntry> tools_entries() { return catalogue().entries; }

std::span<const ToolEntry> catalogue_entries() { return catalogue().entries; }

const ToolEntry* find_catalogue_entry(std::string_view id) {
  for (const ToolEntry& entry : catalogue().entries)
    if (entry.id == id) return &entry;
  return nullptr;
}

SortedJson interact_to_property_schema() {
  return {{"oneOf",
           SortedJson::array({
               {{"type", "string"}},
               {{"type", "array"}, {"items", {{"type", "string"}}}, {"minItems", 2}},
           })}};
}

SortedJson interact_target_channel_properties() {
  SortedJson properties = SortedJson::object();
  properties["channel"] = {{"type", "string"}};
  properties["chatType"] = {{"type", "string"},
                            {"enum", SortedJson::array({"auto", "direct", "group"})}};
  properties["sendMode"] = {{"type", "string"}, {"enum", SortedJson::array({"single", "broadcast"})}};
  return properties;
}

ai_client::ToolDefinition make_pf_tool_with_steps_format(std::span<const std::string> role_ids,
                                                         PfStepsFormat format) {
  if (format == PfStepsFormat::Dsl) {
    return ai_client::make_tool("Pf", text_of(on_demand("PfDsl"), "description"),
                                schema::plan_form_parameters_dsl());
  }
  std::vector<SortedJson> roles(role_ids.begin(), role_ids.end());
  return ai_client::make_tool("Pf", text_of(on_demand("PfArray"), "description"),
                              schema::plan_form_parameters_array(roles));
}

ai_client::ToolDefinition make_px_tool() { return make_on_demand_tool("Px"); }

ai_client::ToolDefinition make_py_tool() { return make_on_demand_tool("Py"); }

}  // namespace kyv::tools_config
