// The built-in tool catalogue: order, texts, and the exact shape of the
// argument schemas as they are serialised for the model.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools_config/tools_config.h"

namespace kyv::tools_config {
namespace {

const std::vector<ToolEntry>& catalogue() {
  static const std::vector<ToolEntry> entries = tools_entries();
  return entries;
}

const ToolEntry& entry(std::string_view id) {
  for (const auto& e : catalogue())
    if (e.id == id) return e;
  throw std::runtime_error("no catalogue entry " + std::string(id));
}

std::string text(const SortedJson& v) { return dump_compact(v); }

// Keys of an object in serialised order, comma-separated.
std::string keys(const SortedJson& object) {
  std::string out;
  for (const auto& [key, value] : object.items()) out += (out.empty() ? "" : ",") + key;
  return out;
}

std::string property_keys(std::string_view id) {
  return keys(entry(id).parameters.at("properties"));
}

TEST(Catalogue, OrderAndCategories) {
  const std::vector<std::string> order = {
      "Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "T", "Tq", "Tc", "Tu", "Tp", "Td", "Hl",
      "Hc", "Hd", "Mp", "Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc", "Io", "Im", "Tk", "Iv",
      "If", "Os", "Od", "Ou", "Or", "Vl", "Vr", "Vs", "Vw", "Vi", "live_feed_query",
      "live_feed_task_demo", "Vp", "Pf", "Pg", "Pl", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps",
      "Pb", "C", "Sl", "Sg", "Sp", "Sr", "Sc", "Sd", "Sh", "D", "Fe", "Fl", "Fr", "Fw", "Fk",
      "Fm", "Fd", "Es", "Ec", "Eu", "Ep", "Er", "Xs"};
  // (first position, last position, category), positions from 1
  struct Run { std::size_t first, last; std::string category; };
  const std::vector<Run> runs = {
      {1, 9, "information"},  {10, 14, "governance"}, {15, 18, "memory"},
      {19, 26, "information"}, {27, 31, "user_input"}, {32, 39, "interaction"},
      {40, 40, "app_meta"},    {41, 42, "plugin_demo"}, {43, 43, "interaction"},
      {44, 63, "plan"},        {64, 64, "edit"},       {65, 70, "file"},
      {71, 75, "concept"},     {76, 76, "shell"}};

  const auto& entries = catalogue();
  ASSERT_EQ(entries.size(), 76u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].id, order[i]) << "position " << i + 1;
    EXPECT_EQ(entries[i].name, entries[i].id);
    EXPECT_TRUE(entries[i].parameters.is_object()) << entries[i].id;
  }
  for (const auto& run : runs)
    for (std::size_t p = run.first; p <= run.last; ++p)
      EXPECT_EQ(entries[p - 1].category, run.category) << entries[p - 1].id;
  EXPECT_EQ(entries.front().id, "Ka");
  EXPECT_EQ(entries.back().id, "Xs");
  EXPECT_EQ(entries[40].id, "live_feed_query");
  EXPECT_EQ(entries[41].id, "live_feed_task_demo");
  EXPECT_EQ(entries[54].id, "C");
  EXPECT_EQ(entries[62].id, "D");
}

TEST(Catalogue, DescriptionsHaveTheirByteLengths) {
  struct Row { const char* id; const char* category; std::size_t bytes; };
  const Row rows[] = {
      {"Ka", "information", 45}, {"Kr", "information", 111}, {"Kc", "information", 26},
      {"Kt", "information", 24}, {"Kd", "information", 22}, {"Km", "information", 98},
      {"Ts", "information", 55}, {"Tr", "information", 63}, {"T", "information", 204},
      {"Tq", "governance", 121}, {"Tc", "governance", 76}, {"Tu", "governance", 71},
      {"Tp", "governance", 58}, {"Td", "governance", 52}, {"Hl", "memory", 133},
      {"Wa", "information", 172}, {"Io", "user_input", 77}, {"Im", "user_input", 210},
      {"Tk", "user_input", 101}, {"Iv", "user_input", 83}, {"If", "user_input", 187},
      {"Os", "interaction", 150}, {"Od", "interaction", 108}, {"Ou", "interaction", 76},
      {"Or", "interaction", 111}, {"Vl", "interaction", 246}, {"Vr", "interaction", 142},
      {"Vs", "interaction", 75}, {"Vw", "interaction", 159}, {"Vi", "app_meta", 147},
      {"live_feed_query", "plugin_demo", 366}, {"live_feed_task_demo", "plugin_demo", 124},
      {"Vp", "interaction", 182}, {"C", "plan", 452}, {"Sl", "plan", 91}, {"Sg", "plan", 28},
      {"Sp", "plan", 30}, {"Sr", "plan", 31}, {"Sc", "plan", 141}, {"Sd", "plan", 31},
      {"Sh", "plan", 46}, {"D", "plan", 253}, {"Fr", "file", 237}, {"Es", "concept", 42},
      {"Ec", "concept", 118}, {"Eu", "concept", 21}, {"Ep", "concept", 156},
      {"Er", "concept", 27}, {"Xs", "shell", 181},
  };
  for (const auto& row : rows) {
    const ToolEntry& e = entry(row.id);
    EXPECT_EQ(e.category, row.category) << row.id;
    EXPECT_EQ(e.description.size(), row.bytes) << row.id << ": " << e.description;
  }
}

TEST(Catalogue, DescriptionsKeepTheirSpecialCharacters) {
  // (id, a fragment of its description): quotes, em dashes, arrows, full-width
  // punctuation and the vertical bars must come through unchanged.
  const std::pair<const char*, const char*> fragments[] = {
      {"T", "a 为 \"s\" 时按 q 搜索；a 为 \"r\" 时"},
      {"Hl", "No transcript\u2014use Hd(sid)."},
      {"Wa", "type/clear\u2192txt; select\u2192v; press\u2192key; scroll\u2192v; wait\u2192w."},
      {"Kr", "s=g global KB (default) | f in-file"},
      {"C", "verification\u2014not as a mandatory step"},
      {"Sc", "Daily wall-clock\u2192Calendar;"},
      {"Fr", "section\u2192h+n; image\u2192fig"},
      {"Es", "搜索实体卡片，避免重复创建。"},
      {"live_feed_query", "scene: progress|table|chart|"},
  };
  for (const auto& [id, fragment] : fragments)
    EXPECT_NE(entry(id).description.find(fragment), std::string::npos) << id;
  EXPECT_EQ(text(entry("Ou").parameters.at("properties").at("id").at("description")),
            "\"Open id (ou_\u2026) or platform user id.\"");
}

TEST(Catalogue, SchemasSerialiseWithSortedKeys) {
  EXPECT_EQ(text(entry("Ka").parameters),
            R"({"properties":{"k":{"type":"integer"},"q":{"type":"string"}},"required":["q"],"type":"object"})");
  for (const char* id : {"Kc", "Kt", "Kd"})
    EXPECT_EQ(text(entry(id).parameters), text(entry("Ka").parameters)) << id;

  EXPECT_EQ(text(entry("T").parameters),
            R"({"properties":{"a":{"description":"s=搜索（需 q） | r=按 id 读卡（需 id）","enum":["s","r"],)"
            R"("type":"string"},"d":{"type":"boolean"},"id":{"type":"string"},"k":{"type":"integer"},)"
            R"("m":{"type":"integer"},"q":{"type":"string"},"si":{"type":"string"},"tk":{"type":"string"}},)"
            R"("required":["a"],"type":"object"})");
  EXPECT_EQ(text(entry("Xs").parameters),
            R"({"properties":{"c":{"description":"Command to execute (required).","type":"string"},)"
            R"("cwd":{"description":"Working directory (optional).","type":"string"},)"
            R"("t":{"description":"Timeout in seconds (1-300, default 30).","type":"integer"}},)"
            R"("required":["c"],"type":"object"})");
  EXPECT_EQ(text(entry("D").parameters),
            R"({"properties":{"goal":{"description":"Delegated goal text.","type":"string"},)"
            R"("payload":{"additionalProperties":true,"description":"Optional JSON object payload. )"
            R"(Current supported kind: writer_write {path,content,append?}.","properties":{)"
            R"("append":{"description":"writer_write append; default false.","type":"boolean"},)"
            R"("content":{"description":"writer_write complete non-empty body. Assistant must draft )"
            R"(full text before delegating; writer will not invent missing body.","type":"string"},)"
            R"("kind":{"description":"Payload kind; currently only writer_write.","enum":["writer_write"],"type":"string"},)"
            R"("path":{"description":"writer_write target library-relative .md/.txt path.","type":"string"}},)"
            R"("required":["kind","path","content"],"type":"object"},)"
            R"("role":{"description":"Target role id from the available role list.","type":"string"}},)"
            R"("required":["role","goal"],"type":"object"})");

  // (id, its properties in serialised order)
  const std::pair<const char*, const char*> orders[] = {
      {"Tc", "b,cf,ds,fc,id,lv,pc,sc,si,st,tg,ti,tk,tl"},
      {"Mp", "focus,persona,style,trigger"},
      {"Wa", "e,fr,key,l,op,sid,ss,tr,txt,v,w"},
      {"Fr", "fig,h,m,n,off,p"},
      {"Fw", "ap,c,ins,p,pos"},
      {"Fe", "b,c,ops,t"},
      {"Io", "af,ops,q"},
      {"Im", "channel,chatType,md,sendMode,taskId,text,to,tracking"},
  };
  for (const auto& [id, order] : orders) EXPECT_EQ(property_keys(id), order) << id;
  EXPECT_EQ(keys(entry("Mp").parameters.at("properties").at("trigger")), "description,enum,type");
  EXPECT_EQ(text(entry("Mp").parameters.at("properties").at("trigger").at("enum")),
            R"(["strong","weak_promoted","phase_switch"])");
  EXPECT_EQ(text(entry("Wa").parameters.at("properties").at("op").at("enum")),
            R"(["click","type","clear","select","press","scroll","wait","back"])");
  EXPECT_EQ(text(entry("Fr").parameters.at("properties").at("m")),
            R"({"description":"read=paged text; outline=heading JSON; section=h; image=fig",)"
            R"("enum":["read","outline","section","image"],"type":"string"})");
  EXPECT_EQ(text(entry("Fw").parameters.at("required")), R"(["p","c"])");
}

TEST(Catalogue, RequiredIsAnEmptyListOrAbsentExactlyWhereStated) {
  const std::set<std::string> empty = {"Hl", "Hc", "Fe", "Fl", "Im", "Iv", "Od", "Or",
                                       "C",  "Pl", "Pp", "Ph", "Sl", "Vl"};
  const std::set<std::string> absent = {"Vi", "live_feed_query", "live_feed_task_demo"};
  for (const auto& e : catalogue()) {
    auto it = e.parameters.find("required");
    if (absent.contains(e.id)) {
      EXPECT_EQ(it, e.parameters.end()) << e.id;
      continue;
    }
    ASSERT_NE(it, e.parameters.end()) << e.id;
    EXPECT_TRUE(it->is_array()) << e.id;
    EXPECT_EQ(it->empty(), empty.contains(e.id)) << e.id << " " << text(*it);
  }
  EXPECT_EQ(text(entry("C").parameters), R"({"properties":{},"required":[],"type":"object"})");
  EXPECT_EQ(text(entry("Vi").parameters.at("properties").at("o")),
            R"({"description":"Alias of online; if true, query the updater endpoint.","type":"boolean"})");
}

// Calls `visit(path, object)` for every JSON object inside `value`.
void walk(const SortedJson& value, const std::string& path,
          const std::function<void(const std::string&, const SortedJson&)>& visit) {
  if (value.is_object()) {
    visit(path, value);
    for (const auto& [key, member] : value.items()) walk(member, path + "/" + key, visit);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      walk(value[i], path + "/" + std::to_string(i), visit);
  }
}

TEST(Catalogue, OnlyTheListedKeywordsAppear) {
  std::vector<std::string> additional, min_items, forbidden;
  for (const auto& e : catalogue()) {
    std::set<std::string> top;
    for (const auto& [key, value] : e.parameters.items()) top.insert(key);
    top.erase("type"), top.erase("properties"), top.erase("required"), top.erase("description");
    EXPECT_TRUE(top.empty()) << e.id << " has top-level " << *top.begin();
    EXPECT_EQ(e.parameters.at("type"), "object") << e.id;

    walk(e.parameters, e.id, [&](const std::string& path, const SortedJson& object) {
      if (object.contains("additionalProperties"))
        additional.push_back(path + "=" + text(object["additionalProperties"]));
      if (object.contains("minItems")) min_items.push_back(path);
      for (const char* key : {"default", "minimum", "maximum"})
        if (object.contains(key) && !path.ends_with("/properties")) forbidden.push_back(path + "/" + key);
    });
  }
  EXPECT_EQ(additional, std::vector<std::string>{"D/properties/payload=true"});
  EXPECT_EQ(min_items, (std::vector<std::string>{"Im/properties/to/oneOf/1",
                                                 "Iv/properties/to/oneOf/1",
                                                 "If/properties/to/oneOf/1"}));
  EXPECT_TRUE(forbidden.empty()) << forbidden.front();
}

TEST(Catalogue, MessagingToolsShareTheirRecipientProperties) {
  const SortedJson to = interact_to_property_schema();
  EXPECT_EQ(text(to),
            R"({"oneOf":[{"type":"string"},{"items":{"type":"string"},"minItems":2,"type":"array"}]})");
  const SortedJson targeting = interact_target_channel_properties();
  EXPECT_EQ(keys(targeting), "channel,chatType,sendMode");
  for (const char* id : {"Im", "Iv", "If"}) {
    const SortedJson& properties = entry(id).parameters.at("properties");
    EXPECT_EQ(text(properties.at("to")), text(to)) << id;
    for (const auto& [name, schema] : targeting.items())
      EXPECT_EQ(text(properties.at(name)), text(schema)) << id << " " << name;
  }
  EXPECT_EQ(text(entry("Im").parameters.at("properties").at("tracking")),
            R"({"properties":{"acceptance":{"type":"string"},"enabled":{"type":"boolean"},)"
            R"("goal":{"type":"string"},"prerequisiteTaskIds":{"items":{"type":"string"},"type":"array"},)"
            R"("title":{"type":"string"}},"required":["goal","acceptance"],"type":"object"})");
}

TEST(Catalogue, SharedSchemaBuildersMatchTheData) {
  const SortedJson job_id = schema::scheduler_job_id_parameters("Scheduled job id.");
  for (const char* id : {"Sg", "Sp", "Sr", "Sd"}) EXPECT_EQ(entry(id).parameters, job_id) << id;
  SortedJson history = entry("Sh").parameters;
  history["properties"].erase("limit");
  EXPECT_EQ(history, job_id);
  EXPECT_EQ(entry("Sc").parameters, schema::scheduler_job_mutation_parameters());
  EXPECT_EQ(text(schema::scheduler_job_id_parameters("").at("properties").at("id")),
            R"({"description":"","type":"string"})");

  EXPECT_EQ(entry("Pf").parameters, schema::plan_form_parameters_dsl());
  for (const char* id : {"Pp", "Ph"})
    EXPECT_EQ(entry(id).parameters, schema::plan_read_plan_parameters()) << id;
  const SortedJson step = schema::plan_read_step_parameters();
  for (const char* id : {"Pm", "Pw", "Po", "Pn", "Pb"}) EXPECT_EQ(entry(id).parameters, step) << id;
  EXPECT_EQ(text(step.at("required")), R"(["stepIndex"])");

  const SortedJson section = schema::plan_read_section_parameters();
  EXPECT_EQ(entry("Ps").parameters, section);
  EXPECT_EQ(text(section.at("required")), R"(["stepIndex","heading"])");
  SortedJson section_without_extras = section["properties"];
  for (const char* extra : {"heading", "sectionIndex", "sectionPath"})
    EXPECT_EQ(section_without_extras.erase(extra), 1u) << extra;
  EXPECT_EQ(section_without_extras, step.at("properties"));
}

TEST(Catalogue, EveryCallHandsOutAnIndependentCopy) {
  std::vector<ToolEntry> first = tools_entries();
  first[0].parameters.erase("properties");
  first[0].description.clear();
  EXPECT_EQ(tools_entries(), catalogue());
}

}  // namespace
}  // namespace kyv::tools_config
