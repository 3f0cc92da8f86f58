// The tools a role brings from its tool servers, with a fake connection
// manager, registry and hub, and a fake monotonic clock for the cache.
#include <gtest/gtest.h>

#include <map>

#include "fixture.h"
#include "role_config/mcp_tools.h"

namespace kyv::role_config {
namespace {

using Clock = std::chrono::steady_clock;
using ToolIds = std::vector<std::string>;

class McpTools : public testing::RoleFilesTest {
 protected:
  McpTools() {
    clear_mcp_tool_schema_cache_for_tests();
    set_mcp_cache_clock_for_tests([this] { return now; });
    write("roles.json", R"([{"id":"r","mcpServerIds":["s1"]},{"id":"none"},{"id":"empty","mcpServerIds":[]}])");
    records["s1"] = Json::parse(R"({"id":"s1","name":"One","enabled":true})");
    listings["s1"] = Json::parse(R"({"tools":[{"name":"search","description":"find","inputSchema":{"type":"object"}}]})");
    update_hooks([this](Hooks& h) {
      h.has_mcp_manager = [](const auto&) { return true; };
      h.get_mcp_server_entry = [this](const auto&, std::string_view id) -> std::optional<McpServerRecord> {
        auto it = records.find(std::string(id));
        if (it == records.end()) return std::nullopt;
        return it->second;
      };
      h.persist_mcp_server = [this](const auto&, const McpServerRecord& r) -> Result<void> {
        persisted.push_back(r);
        return ok();
      };
      h.mcp_connection_status = [this](const auto&, std::string_view id) -> std::optional<std::string> {
        auto it = status.find(std::string(id));
        if (it == status.end()) return std::nullopt;
        return it->second;
      };
      h.mcp_connect_and_initialize = [this](const auto&, const McpServerRecord& r, bool restart) -> Result<void> {
        const std::string id = r["id"];
        connects.push_back(id + (restart ? ":restart" : ""));
        if (connect_error) return fail(*connect_error);
        status[id] = "connected";
        return ok();
      };
      h.mcp_list_tools = [this](const auto&, std::string_view id) -> Result<Json> {
        ++list_calls;
        auto it = listings.find(std::string(id));
        if (it == listings.end()) return fail("服务器 '" + std::string(id) + "' 未运行");
        return it->second;
      };
      h.enrich_tool_description = [](std::string_view server, std::string_view tool, std::string_view d) {
        return server == "hub" ? std::string(d) + "\n提示(" + std::string(tool) + ")" : std::string(d);
      };
    });
  }
  ~McpTools() override {
    set_mcp_cache_clock_for_tests({});
    clear_mcp_tool_schema_cache_for_tests();
  }

  std::vector<std::string> inject(const std::optional<std::string>& role, ToolIds given = {}) {
    tools_config::ToolDefinitions in;
    for (const auto& n : given) in.push_back(ai_client::make_tool(n, "", {}));
    std::vector<std::string> names;
    for (const auto& t : inject_mcp_tools_for_role(app, role, in)) names.push_back(t.function.name);
    return names;
  }
  // Runs `f` and returns what it wrote to standard error.
  template <class F>
  std::string stderr_of(F&& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));
  std::map<std::string, McpServerRecord> records;
  std::map<std::string, std::string> status;
  std::map<std::string, Json> listings;
  std::vector<std::string> connects;
  std::vector<McpServerRecord> persisted;
  std::optional<std::string> connect_error;
  int list_calls = 0;
};

TEST_F(McpTools, NothingToDoLeavesTheListAlone) {
  const std::string err = stderr_of([&] {
    EXPECT_EQ(inject(std::nullopt, {"Ka"}), ToolIds{"Ka"});
    EXPECT_EQ(inject("none", {"Ka"}), ToolIds{"Ka"});
    EXPECT_EQ(inject("empty", {"Ka"}), ToolIds{"Ka"});
  });
  EXPECT_EQ(err, "");
  update_hooks([](Hooks& h) { h.has_mcp_manager = nullptr; });
  EXPECT_EQ(inject("r", {"Ka"}), ToolIds{"Ka"});
  EXPECT_TRUE(connects.empty());
}

TEST_F(McpTools, ConnectListCacheAndTheFreshWindow) {
  std::string err = stderr_of([&] { EXPECT_EQ(inject("r", {"Ka"}), (ToolIds{"Ka", "mcp__s1__search"})); });
  EXPECT_EQ(connects, ToolIds{"s1"});
  EXPECT_EQ(err, "[role_config] injected 1 MCP tools from server 's1'\n");

  now += std::chrono::milliseconds(299'999);
  err = stderr_of([&] { EXPECT_EQ(inject("r").size(), 1u); });
  EXPECT_EQ(list_calls, 1);
  EXPECT_EQ(err, "[role_config] MCP schema cache hit server='s1'\n[role_config] injected 1 MCP tools from server 's1'\n");

  now += std::chrono::milliseconds(1);
  EXPECT_EQ(inject("r").size(), 1u);
  EXPECT_EQ(list_calls, 2);
  EXPECT_EQ(connects.size(), 1u);  // still connected: no new connection
}

TEST_F(McpTools, StaleEntryOnlyAfterAFailedListingWithTheSameRecord) {
  inject("r");
  listings.erase("s1");
  now += std::chrono::hours(5);
  std::string err = stderr_of([&] { EXPECT_EQ(inject("r"), ToolIds{"mcp__s1__search"}); });
  EXPECT_EQ(err.rfind("[role_config] MCP list_tools for server 's1' failed; using stale schema cache: 服务器 's1' 未运行\n", 0), 0u);

  records["s1"]["name"] = "Renamed";
  err = stderr_of([&] { EXPECT_TRUE(inject("r").empty()); });
  EXPECT_EQ(err, "[role_config] MCP list_tools for server 's1' failed: 服务器 's1' 未运行\n");
}

TEST_F(McpTools, ServersThatGiveNothing) {
  write("roles.json", R"([{"id":"r","mcpServerIds":["gone","off","s1","bad","obj","empty"]}])");
  records["off"] = Json::parse(R"({"id":"off","name":"Off","enabled":false})");
  records["bad"] = Json::parse(R"({"id":"bad","name":"Bad","enabled":true})");
  records["obj"] = Json::parse(R"({"id":"obj","name":"Obj","enabled":true})");
  records["empty"] = Json::parse(R"({"id":"empty","name":"E","enabled":true})");
  listings["obj"] = Json::parse(R"({"tools":{"name":"x"}})");
  listings["empty"] = Json::parse(R"({"tools":[]})");
  connect_error = std::nullopt;
  std::string err = stderr_of([&] { EXPECT_EQ(inject("r"), ToolIds{"mcp__s1__search"}); });
  EXPECT_NE(err.find("[role_config] MCP server 'gone' missing or disabled, skip tool injection\n"), std::string::npos);
  EXPECT_NE(err.find("[role_config] MCP server 'off' missing or disabled, skip tool injection\n"), std::string::npos);
  EXPECT_NE(err.find("[role_config] MCP list_tools for server 'bad' failed: 服务器 'bad' 未运行\n"), std::string::npos);
  EXPECT_NE(err.find("[role_config] MCP server 'obj' returned no tools array\n"), std::string::npos);
  EXPECT_EQ(err.find("from server 'empty'"), std::string::npos);
  EXPECT_FALSE(cached_mcp_tools("obj", mcp_server_schema_fingerprint(records["obj"]), false));
  EXPECT_EQ(cached_mcp_tools("empty", mcp_server_schema_fingerprint(records["empty"]), true)->size(), 0u);

  err = stderr_of([&] { inject("r"); });
  EXPECT_NE(err.find("[role_config] MCP schema cache hit server='empty'\n"), std::string::npos);

  status.clear();
  connect_error = "MCP Server One 未建立连接";
  err = stderr_of([&] { EXPECT_TRUE(inject("r").empty()); });
  EXPECT_NE(err.find("[role_config] MCP connect for server 's1' failed: MCP Server One 未建立连接\n"), std::string::npos);
}

TEST_F(McpTools, BuildingToolsAndTakenNames) {
  records["hub"] = Json::parse(R"({"id":"hub","name":"Hub","enabled":true})");
  listings["hub"] = Json::parse(R"({"tools":[{"name":"plain"},{"name":"nul","inputSchema":null},{"description":"no name"},)"
                                R"({"name":"Ka"},{"name":"has.dot"},{"name":")" + std::string(60, 'n') + R"("},{"name":""},)"
                                R"({"name":"search","description":"d"}]})");
  write("roles.json", R"([{"id":"r","mcpServerIds":["hub","hub","s1"]}])");
  tools_config::ToolDefinitions given = {ai_client::make_tool("Ka", "", {}), ai_client::make_tool("mcp__s1__search", "", {})};
  tools_config::ToolDefinitions out;
  const std::string err = stderr_of([&] { out = inject_mcp_tools_for_role(app, "r", given); });
  ToolIds names;
  for (const auto& t : out) names.push_back(t.function.name);
  EXPECT_EQ(names, (ToolIds{"Ka", "mcp__s1__search", "mcp__hub__plain", "mcp__hub__nul", "mcp__hub__", "mcp__hub__search"}));
  EXPECT_EQ(out[2].function.description, "\n提示(plain)");
  EXPECT_EQ(out[2].function.parameters.dump(), R"({"properties":{},"type":"object"})");
  EXPECT_TRUE(out[3].function.parameters.is_null());
  EXPECT_EQ(out[5].function.description, "d\n提示(search)");
  EXPECT_NE(err.find("[role_config] MCP tool 'has.dot' of server 'hub' skipped: invalid function name\n"), std::string::npos);
  EXPECT_NE(err.find("skipped: invalid function name"), err.rfind("skipped: invalid function name"));  // the 65-character name too
  EXPECT_NE(err.find("[role_config] injected 4 MCP tools from server 'hub'\n"), std::string::npos);
  EXPECT_EQ(err.find("injected 4 MCP tools from server 'hub'", err.find("from server 'hub'") + 1), std::string::npos);
  EXPECT_EQ(err.find("from server 's1'"), std::string::npos);

  // Passing the output back in adds nothing.
  const auto again = inject_mcp_tools_for_role(app, "r", out);
  EXPECT_EQ(again.size(), out.size());
}

TEST_F(McpTools, MediaLibraryRepairAndSandbox) {
  records["media"] = Json::parse(R"({"id":"media","name":"M","enabled":true,"catalogId":"official:vantrel-media-library"})");
  listings["media"] = Json::parse(R"({"tools":[{"name":"find"}]})");
  status["media"] = "connected";
  write("roles.json", R"([{"id":"r","mcpServerIds":["media"]}])");
  std::optional<std::string> sandbox_error = "能力沙箱未就绪，请先在能力市场安装并启动「能力沙箱」。";
  update_hooks([&](Hooks& h) {
    h.repair_media_store_entry = [](const auto&, McpServerRecord& r) {
      if (r.contains("spec")) return false;
      r["spec"] = "sandbox";
      return true;
    };
    h.prepare_media_store_before_connect = [&](const auto&, const McpServerRecord&) -> Result<void> {
      if (sandbox_error) return fail(*sandbox_error);
      return ok();
    };
  });
  std::string err = stderr_of([&] { EXPECT_TRUE(inject("r").empty()); });
  EXPECT_EQ(err, "[role_config] RidorIdeda MCP sandbox install failed for 'media': 能力沙箱未就绪，请先在能力市场安装并启动「能力沙箱」。\n");
  EXPECT_TRUE(connects.empty());

  sandbox_error.reset();
  EXPECT_EQ(inject("r"), ToolIds{"mcp__media__find"});
  EXPECT_EQ(connects, ToolIds{"media:restart"});
  ASSERT_EQ(persisted.size(), 2u);
  EXPECT_EQ(persisted.back()["spec"], "sandbox");
  EXPECT_EQ(list_calls, 1);
}

}  // namespace
}  // namespace kyv::role_config
