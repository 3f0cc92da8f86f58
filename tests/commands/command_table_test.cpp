// The generated command table: its size and shape, and agreement between the
// compiled table and the committed data file it was generated with.
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "core/json.h"

namespace kyv::commands {
namespace {

TEST(CommandTable, SizeAndShape) {
  auto table = command_table();
  size_t sync = 0, no_args = 0, keys = 0, optional = 0;
  std::set<std::string_view> inline_names, wrapper_spawned, window_takers;
  for (const CommandSpec& c : table) {
    if (c.mode == Mode::Sync) ++sync;
    if (c.args.empty()) ++no_args;
    keys += c.args.size();
    for (const ArgSpec& a : c.args) optional += a.optional ? 1 : 0;
    if (c.runs_inline) inline_names.insert(c.name);
    if (c.wrapper_spawns_task) wrapper_spawned.insert(c.name);
    if (c.takes_calling_window) window_takers.insert(c.name);
  }
  EXPECT_EQ(table.size(), 534u);
  EXPECT_EQ(sync, 364u);
  EXPECT_EQ(table.size() - sync, 170u);
  EXPECT_EQ(no_args, 115u);
  EXPECT_EQ(keys, 842u);
  EXPECT_EQ(optional, 259u);
  EXPECT_EQ(inline_names, (std::set<std::string_view>{
                              "external_tools_macos_open_terminal_brew_install_ffmpeg",
                              "external_tools_macos_open_terminal_brew_install_tesseract",
                              "external_tools_macos_open_terminal_homebrew_install"}));
  EXPECT_EQ(wrapper_spawned, (std::set<std::string_view>{"nodejs_get_versions", "probe_docker_engine_targets",
                                                          "wasm_echo_smoke", "wechat_channel_fetch_login_qr"}));
  EXPECT_EQ(window_takers,
            (std::set<std::string_view>{"get_channel_window_initial_payload", "get_desk_aux_window_payload",
                                        "get_doc_window_initial_payload", "get_rag_window_initial_session"}));
  for (std::string_view name : inline_names) EXPECT_EQ(find_command(name)->mode, Mode::Sync) << name;
  for (std::string_view name : wrapper_spawned) EXPECT_EQ(find_command(name)->mode, Mode::Async) << name;
}

TEST(CommandTable, NamesKeysAndTypesAreWellFormed) {
  std::string_view previous;
  for (const CommandSpec& c : command_table()) {
    EXPECT_LT(previous, c.name) << "table must be sorted and unique";
    previous = c.name;
    EXPECT_GE(c.name.size(), 8u) << c.name;
    EXPECT_LE(c.name.size(), 57u) << c.name;
    EXPECT_EQ(find_command(c.name), &c);
    EXPECT_GT(c.owner, 0) << c.name;
    EXPECT_FALSE(c.owner_name.empty()) << c.name;
    if (c.runs_inline || c.wrapper_spawns_task) {
      EXPECT_TRUE(c.args.empty()) << c.name;
    }
    std::set<std::string_view> seen;
    for (const ArgSpec& a : c.args) {
      EXPECT_TRUE(seen.insert(a.key).second) << c.name << "." << a.key;
      EXPECT_EQ(a.key.find('_'), std::string_view::npos) << c.name << "." << a.key;
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(a.key[0]))) << c.name << "." << a.key;
      bool named_kind = a.type.kind == ArgKind::Record || a.type.kind == ArgKind::Enum;
      bool named_element = (a.type.kind == ArgKind::List || a.type.kind == ArgKind::Map) &&
                           (a.type.element == ArgKind::Record || a.type.element == ArgKind::Enum);
      EXPECT_EQ(named_kind || named_element, !a.type.name.empty()) << c.name << "." << a.key;
    }
  }
}

TEST(CommandTable, LookupIsExact) {
  EXPECT_NE(find_command("get_plan"), nullptr);
  for (const char* name : {"Get_plan", "get_pla", "get_plan ", "", "mobile_runtime_info", "get_planx"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

// The compiled table and commands.json come from one generator run; a hand
// edit of either, or a stale regeneration, shows here.
std::string type_text(const ArgType& t) {
  auto word = [](ArgKind k) -> std::string {
    switch (k) {
      case ArgKind::String: return "string";
      case ArgKind::Bool: return "bool";
      case ArgKind::U8: return "u8";
      case ArgKind::U16: return "u16";
      case ArgKind::U32: return "u32";
      case ArgKind::U64: return "u64";
      case ArgKind::Usize: return "usize";
      case ArgKind::I32: return "i32";
      case ArgKind::I64: return "i64";
      case ArgKind::F32: return "f32";
      case ArgKind::F64: return "f64";
      case ArgKind::Json: return "json";
      case ArgKind::Record: return "record";
      case ArgKind::Enum: return "enum";
      case ArgKind::List: return "list";
      case ArgKind::Map: return "map";
    }
    return "?";
  };
  auto single = [&](ArgKind k, std::string_view name) {
    return name.empty() ? word(k) : word(k) + " " + std::string(name);
  };
  if (t.kind == ArgKind::List || t.kind == ArgKind::Map) return word(t.kind) + "<" + single(t.element, t.name) + ">";
  return single(t.kind, t.name);
}

std::string json_type_text(const Json& t) {
  std::string kind = t.at("type");
  if (kind == "list" || kind == "map") {
    const Json& of = t.at("of");
    if (of.at("type") == "list" || of.at("type") == "map") return kind + "<json>";
    return kind + "<" + json_type_text(of) + ">";
  }
  if (kind == "record" || kind == "enum") return kind + " " + t.at("name").get<std::string>();
  return kind;
}

TEST(CommandTable, MatchesCommittedDataFile) {
  const char* root = std::getenv("KYV_TEST_SOURCE_DIR");
  if (root == nullptr) GTEST_SKIP() << "KYV_TEST_SOURCE_DIR not set";
  std::ifstream in(std::string(root) + "/tools/commands/commands.json");
  ASSERT_TRUE(in) << "tools/commands/commands.json missing";
  Json data = Json::parse(in);
  const Json& records = data.at("commands");
  ASSERT_EQ(records.size(), command_table().size());
  for (const Json& r : records) {
    std::string name = r.at("name");
    const CommandSpec* c = find_command(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(r.at("mode") == "sync", c->mode == Mode::Sync) << name;
    EXPECT_EQ(r.at("owner").at("number").get<int>(), c->owner) << name;
    EXPECT_EQ(r.at("owner").at("name").get<std::string>(), c->owner_name) << name;
    EXPECT_EQ(r.at("inline").get<bool>(), c->runs_inline) << name;
    EXPECT_EQ(r.at("wrapperSpawnedTask").get<bool>(), c->wrapper_spawns_task) << name;
    EXPECT_EQ(r.at("takesCallingWindow").get<bool>(), c->takes_calling_window) << name;
    const Json& args = r.at("args");
    ASSERT_EQ(args.size(), c->args.size()) << name;
    for (size_t i = 0; i < args.size(); ++i) {
      EXPECT_EQ(args[i].at("key").get<std::string>(), c->args[i].key) << name;
      EXPECT_EQ(args[i].at("optional").get<bool>(), c->args[i].optional) << name;
      EXPECT_EQ(json_type_text(args[i].at("type")), type_text(c->args[i].type)) << name << "." << c->args[i].key;
    }
  }
}

}  // namespace
}  // namespace kyv::commands
