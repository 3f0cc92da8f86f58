// The override, custom-role and plug-in role files: loading, saving, merging,
// deleting, ingesting, policies, the configuration check and redaction.
#include <gtest/gtest.h>

#include <set>

#include <thread>

#include "fixture.h"
#include "role_config/builtin_roles.h"
#include "role_config/custom_roles.h"
#include "role_config/overrides.h"
#include "role_config/plugin_roles.h"

namespace kyv::role_config {
namespace {

using testing::RoleFilesTest;

RoleOverride override_of(const char* json) { return *decode::decode<RoleOverride>(Json::parse(json)); }

RoleDef builtin(std::string_view id) {
  for (auto& r : builtin_role_defs())
    if (r.id == id) return r;
  return {};
}

class Overrides : public RoleFilesTest {};

TEST_F(Overrides, SaveNormalisesAndDropsWhatCarriesNothing) {
  RoleOverrideMap given;
  given["Writer"] = override_of(R"({"avatar":"W"})");
  given["my_custom"] = override_of(R"({"avatar":"W"})");
  given["assistant"] = override_of(R"({"displayName":"   "})");
  given["researcher"] = override_of(R"({"styleId":" detailed ","mcpServerIds":["a"," a",""]})");
  given["summarizer"] = override_of(R"({"styleId":"nope","description":" d "})");
  ASSERT_TRUE(save_role_overrides(app, given));
  EXPECT_EQ(read("role_overrides.json"),
            "{\n  \"researcher\": {\n    \"displayName\": null,\n    \"avatar\": null,\n    \"description\": null,\n"
            "    \"styleId\": \"detailed\",\n    \"capabilitiesSummary\": null,\n    \"mcpServerIds\": [\n"
            "      \"a\",\n      \"a\"\n    ]\n  },\n  \"summarizer\": {\n    \"displayName\": null,\n"
            "    \"avatar\": null,\n    \"description\": \"d\",\n    \"styleId\": \"default\",\n"
            "    \"capabilitiesSummary\": null\n  }\n}");
  ASSERT_TRUE(save_role_overrides(app, {}));
  EXPECT_EQ(read("role_overrides.json"), "{}");
}

TEST_F(Overrides, LoadKeepsEverythingAndCorruptReadsEmpty) {
  write("role_overrides.json", R"({"ghost":{"avatar":"  "},"writer":{"avatar":"","displayName":""}})");
  const auto map = load_role_overrides(app);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("ghost").avatar, "  ");
  for (const char* bad : {R"({"writer":{"avatar":1}})", R"({"writer":{"avatar":"a","avatar":"b"}})",
                          R"({"writer":{}} x)", R"({"writer":["a"]})", "[]"}) {
    write("role_overrides.json", bad);
    EXPECT_TRUE(load_role_overrides(app).empty()) << bad;
  }
}

TEST_F(Overrides, MergeRules) {
  RoleOverrideMap map;
  map["writer"] = override_of(R"({"avatar":"","displayName":"","description":" 新 ","styleId":" detailed "})");
  RoleDef writer = merge_builtin_with_override(builtin("writer"), map);
  EXPECT_FALSE(writer.avatar);
  EXPECT_EQ(writer.display_name, "写作者");
  EXPECT_EQ(writer.description, "新");
  EXPECT_EQ(writer.style_id, "default");  // the untrimmed value names no preset

  map["assistant"] = override_of(R"({"mcpServerIds":[]})");
  map["researcher"] = override_of(R"({"mcpServerIds":[" s","s"],"styleId":"concise"})");
  EXPECT_FALSE(merge_builtin_with_override(builtin("assistant"), map).mcp_server_ids);
  const RoleDef researcher = merge_builtin_with_override(builtin("researcher"), map);
  EXPECT_EQ(researcher.mcp_server_ids, (std::vector<std::string>{" s", "s"}));
  EXPECT_EQ(researcher.style_id, "concise");
  EXPECT_EQ(researcher.tool_ids_rag, builtin("researcher").tool_ids_rag);
}

TEST_F(Overrides, AttachAndDetach) {
  ASSERT_TRUE(append_mcp_server_to_builtin_role(app, "my_custom", "s1"));
  ASSERT_TRUE(append_mcp_server_to_builtin_role(app, "assistant", "  "));
  EXPECT_FALSE(exists("role_overrides.json"));

  ASSERT_TRUE(append_mcp_server_to_builtin_role(app, "assistant", " s1 "));
  EXPECT_EQ(dump_compact(role_override_map_json(load_role_overrides(app))),
            R"({"assistant":{"displayName":null,"avatar":null,"description":null,"styleId":null,)"
            R"("capabilitiesSummary":null,"mcpServerIds":["s1"]}})");
  const auto written_at = std::filesystem::last_write_time(data_dir() / "role_overrides.json");
  std::filesystem::last_write_time(data_dir() / "role_overrides.json",
                                   written_at - std::chrono::hours(1));
  ASSERT_TRUE(append_mcp_server_to_builtin_role(app, "assistant", "s1"));
  ASSERT_TRUE(remove_mcp_server_from_builtin_roles(app, "nobody"));
  EXPECT_EQ(std::filesystem::last_write_time(data_dir() / "role_overrides.json"), written_at - std::chrono::hours(1));

  ASSERT_TRUE(append_mcp_server_to_builtin_role(app, "researcher", "s1"));
  ASSERT_TRUE(save_role_overrides(app, [&] {
    auto m = load_role_overrides(app);
    m["writer"] = override_of(R"({"avatar":"W","mcpServerIds":["s1"]})");
    return m;
  }()));
  ASSERT_TRUE(remove_mcp_server_from_builtin_roles(app, " s1 "));
  EXPECT_EQ(dump_compact(role_override_map_json(load_role_overrides(app))),
            R"({"writer":{"displayName":null,"avatar":"W","description":null,"styleId":null,"capabilitiesSummary":null}})");
}

TEST_F(Overrides, ConcurrentAttachesLoseNone) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([this, i] { ASSERT_TRUE(append_mcp_server_to_builtin_role(app, "assistant", std::to_string(i))); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_role_overrides(app).at("assistant").mcp_server_ids->size(), 16u);
}

class CustomRoles : public RoleFilesTest {};

TEST_F(CustomRoles, DryRunDropsBuiltinsCleansListsAndResolvesStyles) {
  std::vector<std::string> warnings;
  std::vector<RoleDefFile> given(5);
  given[0].id = "assistant";
  given[1].id = "writer";
  given[2].id = "Writer";
  given[2].style_id = "nope";
  given[2].tool_ids_rag = std::vector<std::string>{"Zz"};
  given[2].tool_ids_plan_step = std::vector<std::string>{};
  given[3].id = " writer";
  given[3].style_id = "concise";
  given[4].id = "assistant";
  const auto kept = save_custom_roles_dry_run(given, warnings);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "Writer");
  EXPECT_EQ(kept[0].style_id, "default");
  EXPECT_FALSE(kept[0].tool_ids_rag);
  EXPECT_FALSE(kept[0].tool_ids_plan_step);
  EXPECT_EQ(kept[1].style_id, "concise");
  EXPECT_EQ(warnings, (std::vector<std::string>{"禁止保存 id 为 assistant 的角色，已跳过", "不能覆盖内置角色 'writer'，已跳过",
                                                "角色 'Writer' tool_ids_rag 中未知工具 id 'Zz'，已丢弃",
                                                "禁止保存 id 为 assistant 的角色，已跳过"}));
}

TEST_F(CustomRoles, ResolvedLoadSkipsBuiltinsAndPrintsProblems) {
  write("roles.json",
        R"([{"id":"assistant"},{"id":"governance"},{"id":"a","styleId":"nope","toolIdsRag":["Zz"],"toolIdsPlanStep":[]}])");
  ::testing::internal::CaptureStderr();
  const auto roles = load_custom_roles(app);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(roles[0].style_id, "default");
  EXPECT_FALSE(roles[0].tool_ids_rag);
  EXPECT_EQ(roles[0].tool_ids_plan_step, std::vector<std::string>{});
  EXPECT_FALSE(roles[0].builtin);
  const std::string path = (data_dir() / "roles.json").string();
  EXPECT_EQ(err, "[role_config] warning: 禁止覆盖 assistant，已忽略 roles.json 中 id=assistant 的条目\n"
                 "[role_config] warning: 自定义角色不能覆盖内置角色，已忽略 id='governance'\n"
                 "[role_config] warning: 未知 rag 工具 id 'Zz'，已丢弃 (" + path + ")\n"
                 "[role_config] warning: 角色 RAG 工具列表经校验后为空，按配置损坏 fallback 处理 (" + path + ")\n");
  EXPECT_EQ(load_custom_roles_file(app).size(), 3u);  // the raw read keeps every entry

  write("roles.json", R"({"id":"a"})");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(load_custom_roles(app).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("[role_config] 解析 roles.json 失败: ", 0), 0u);
}

TEST_F(CustomRoles, DeleteRules) {
  std::vector<std::string> removed_skills;
  update_hooks([&](Hooks& h) {
    h.remove_custom_skill_for_role = [&](const auto&, std::string_view id) -> Result<bool> {
      removed_skills.emplace_back(id);
      if (id == "bad") return fail("disk full");
      return true;
    };
  });
  write("roles.json", R"([{"id":"my_role","skillId":"custom/my_role"},{"id":"keep","skillId":"custom/other"},)"
                      R"({"id":"writer"},{"id":"my_role"},{"id":"bad","skillId":"custom/bad"}])");
  EXPECT_EQ(delete_custom_role(app, "").error(), "role_id 不能为空");
  EXPECT_EQ(delete_custom_role(app, " \t").error(), "role_id 不能为空");
  EXPECT_EQ(delete_custom_role(app, "governance").error(), "不能删除内置角色 'governance'");
  EXPECT_EQ(delete_custom_role(app, "ghost").error(), "自定义角色 'ghost' 不存在");

  auto warnings = delete_custom_role(app, " my_role ");
  ASSERT_TRUE(warnings) << warnings.error();
  EXPECT_EQ(*warnings, std::vector<std::string>{"不能覆盖内置角色 'writer'，已跳过"});
  EXPECT_EQ(removed_skills, std::vector<std::string>{"my_role"});
  auto left = load_custom_roles_file(app);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, "keep");

  warnings = delete_custom_role(app, "bad");
  ASSERT_TRUE(warnings);
  EXPECT_EQ(*warnings, std::vector<std::string>{"角色已删除，但清理关联 skill 失败: disk full"});
  EXPECT_EQ(load_custom_roles_file(app).size(), 1u);

  write("roles.json", "not json");
  EXPECT_EQ(delete_custom_role(app, "keep").error(), "自定义角色 'keep' 不存在");
  EXPECT_EQ(read("roles.json"), "not json");
}

TEST_F(CustomRoles, SaveKeepsAnUnreadableFileAside) {
  write("roles.json", "{broken");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_custom_roles_inner(app, {}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read("roles.json"), "[]");
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(data_dir()))
    if (e.path().filename().string().starts_with("roles.json.corrupt-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kyv::testing::read_file(kept[0]), "{broken");
  EXPECT_EQ(err, "[role_config] kept unreadable " + (data_dir() / "roles.json").string() + " as " + kept[0].string() + "\n");

  // A second damaged file moments later gets a copy of its own.
  write("roles.json", "{second");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_custom_roles_inner(app, {}));
  ::testing::internal::GetCapturedStderr();
  std::set<std::string> bytes;
  for (const auto& e : std::filesystem::directory_iterator(data_dir()))
    if (e.path().filename().string().starts_with("roles.json.corrupt-")) bytes.insert(kyv::testing::read_file(e.path()));
  EXPECT_EQ(bytes, (std::set<std::string>{"{broken", "{second"}));
}

class PluginRoles : public RoleFilesTest {
 protected:
  void write_role_file(const std::string& name, const std::string& text) {
    kyv::testing::write_file(env.root() / "pkg" / "roles" / name, text);
  }
  std::filesystem::path roles_dir() const { return env.root() / "pkg" / "roles"; }
  std::vector<std::string> recorded() {
    std::vector<std::string> out;
    for (const auto& r : load_plugin_roles_file(app)) out.push_back(r.plugin_version + ":" + r.role.id);
    return out;
  }
};

TEST_F(PluginRoles, IngestOrderVersionsAndWarnings) {
  write("roles.json", R"([{"id":"b"}])");
  write_role_file("b.json", R"({"id":"b","toolIdsRag":["Ka","Zz"]})");
  write_role_file("a.json", R"({"id":"a","styleId":"nope"})");
  write_role_file("notes.txt", "x");
  write_role_file("A.JSON", R"({"id":"upper"})");
  write_role_file("w.json", R"({"id":"writer"})");
  auto result = ingest_plugin_roles_dir(app, roles_dir(), "acme", "1.0", "acme-1.0", {"k"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->role_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(result->warnings,
            (std::vector<std::string>{"插件角色 'b' 与用户自定义角色同名，用户角色优先；插件角色仍保留来源记录",
                                      "角色 'b' tool_ids_rag 中未知工具 id 'Zz'，已丢弃", "不能覆盖内置角色 'writer'，已跳过"}));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1.0:a", "1.0:b"}));
  const auto records = load_plugin_roles_file(app);
  EXPECT_EQ(records[0].role.style_id, "default");
  EXPECT_EQ(records[0].required_config_keys, std::vector<std::string>{"k"});
  EXPECT_EQ(records[0].staging_rel, "acme-1.0");

  ASSERT_TRUE(ingest_plugin_roles_dir(app, roles_dir(), "acme", "1.1", "acme-1.1", {}));
  ASSERT_TRUE(ingest_plugin_roles_dir(app, roles_dir(), "acme", "1.1", "acme-1.1", {}));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1.0:a", "1.0:b", "1.1:a", "1.1:b"}));

  // A missing folder changes nothing; an empty one drops that version.
  ASSERT_TRUE(ingest_plugin_roles_dir(app, env.root() / "nowhere", "acme", "1.0", "x", {}));
  EXPECT_EQ(recorded().size(), 4u);
  std::filesystem::create_directories(env.root() / "empty");
  ASSERT_TRUE(ingest_plugin_roles_dir(app, env.root() / "empty", "acme", "1.0", "x", {}));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1.1:a", "1.1:b"}));

  write_role_file("c.json", R"({"id":)");
  const std::string before = read("plugins/roles.json");
  auto failed = ingest_plugin_roles_dir(app, roles_dir(), "acme", "1.2", "x", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind((roles_dir() / "c.json").string() + ": ", 0), 0u) << failed.error();
  EXPECT_EQ(read("plugins/roles.json"), before);

  ASSERT_TRUE(remove_plugin_roles_and_policies(app, "acme"));
  EXPECT_TRUE(recorded().empty());
}

TEST_F(PluginRoles, ResolvedRolesRefuseBuiltinsAndGetTheChildPlanContract) {
  write("plugins/roles.json", R"({"roles":[
    {"pluginId":"p","pluginVersion":"1","stagingRel":"s","role":{"id":"writer"}},
    {"pluginId":"p","pluginVersion":"1","stagingRel":"s","requiredConfigKeys":["a.b"],"role":{"id":"x","toolIdsPlanStep":["Pf"]}},
    {"pluginId":"p","pluginVersion":"1","stagingRel":"s","role":{"id":"y","toolIdsPlanStep":["Ka"]}},
    {"pluginId":"p","pluginVersion":"1","stagingRel":"s","role":{"id":"z","toolIdsPlanStep":["Pf"],"orchestrationContract":{"outputKinds":["doc"]}}}]})");
  const auto roles = load_plugin_roles(app);
  ASSERT_EQ(roles.size(), 3u);
  EXPECT_EQ(roles[0].id, "x");
  ASSERT_TRUE(roles[0].orchestration_contract);
  EXPECT_EQ(roles[0].orchestration_contract->execution_mode, RoleExecutionMode::ChildPlan);
  EXPECT_EQ(roles[0].source_plugin_id, "p");
  EXPECT_EQ(roles[0].source_plugin_version, "1");
  EXPECT_EQ(roles[0].required_config_keys, std::vector<std::string>{"a.b"});
  EXPECT_FALSE(roles[1].orchestration_contract);
  EXPECT_EQ(roles[2].orchestration_contract->execution_mode, RoleExecutionMode::Direct);

  for (const char* bad : {R"({"roles":[{"pluginId":"p","pluginVersion":"1","role":{"id":"x"}}]})",
                          R"({"roles":[["p","1","s",[],{"id":"x"}]]})", R"({"roles":[]} [])"}) {
    write("plugins/roles.json", bad);
    EXPECT_TRUE(load_plugin_roles(app).empty()) << bad;
  }
}

TEST_F(PluginRoles, PoliciesDefaultsAndTheConfigurationCheck) {
  write("plugins/roles.json", R"({"roles":[
    {"pluginId":"p","pluginVersion":"1","stagingRel":"s","requiredConfigKeys":["server.url"],"role":{"id":"x"}},
    {"pluginId":"p","pluginVersion":"1","stagingRel":"s","role":{"id":"free"}}]})");
  int contribution_reads = 0;
  std::optional<std::string> user_config = std::nullopt;
  std::vector<std::string> missing = {"server.url"};
  update_hooks([&](Hooks& h) {
    h.read_plugins_contributions_file = [&](const auto&) -> Result<std::vector<PluginContributionRecord>> {
      ++contribution_reads;
      PluginContributionRecord record{"p", PluginConfigStatus{}};
      record.config->user_config_path = user_config;
      return std::vector<PluginContributionRecord>{record};
    };
    h.config_status_for_path = [&](const std::filesystem::path& path, const PluginConfigSpec& spec) {
      EXPECT_EQ(path, "/cfg/p.toml");
      EXPECT_EQ(spec.required_keys, std::vector<std::string>{"server.url"});
      PluginConfigStatus s;
      s.missing_required_keys = missing;
      return s;
    };
  });
  EXPECT_EQ(plugin_role_required_config_satisfied(app, "p", "free"), true);
  EXPECT_EQ(plugin_role_required_config_satisfied(app, "p", "unknown"), true);
  EXPECT_EQ(contribution_reads, 0);
  EXPECT_EQ(plugin_role_required_config_satisfied(app, "p", "x"), false);  // no user configuration path
  user_config = " /cfg/p.toml ";
  EXPECT_EQ(plugin_role_required_config_satisfied(app, "p", "x"), false);

  ASSERT_TRUE(apply_plugin_role_policy_defaults_on_install(app, "p", {"x", "free"}, {false, true, true}));
  auto policies = load_role_policies(app);
  EXPECT_EQ(policies.at("p::x"), (RolePolicy{true, false, false, false, std::nullopt}));
  EXPECT_EQ(policies.at("p::free"), (RolePolicy{true, false, true, true, std::nullopt}));

  EXPECT_EQ(save_plugin_role_policy(app, "p", "x", RolePolicy{false, true, false, true, std::nullopt}).error(),
            "插件角色依赖的必填配置尚未完成，请先打开插件配置文件补齐。");
  missing.clear();
  auto stored = save_plugin_role_policy(app, "p", "x", RolePolicy{false, true, true, false, "t"});
  ASSERT_TRUE(stored);
  // An existing decision is never overwritten by install defaults.
  ASSERT_TRUE(apply_plugin_role_policy_defaults_on_install(app, "p", {"x"}, {}));
  EXPECT_EQ(load_role_policies(app).at("p::x"), (RolePolicy{false, true, true, false, "t"}));

  update_hooks([](Hooks& h) {
    h.read_plugins_contributions_file = [](const auto&) -> Result<std::vector<PluginContributionRecord>> {
      return fail("unreadable registry");
    };
  });
  // Roles the plug-in does not record pass without the registry.
  EXPECT_TRUE(apply_plugin_role_policy_defaults_on_install(app, "p", {"new", "x2"}, {true, true, false}));
  const std::string before = read("plugins/role_policies.json");
  write("plugins/roles.json", R"({"roles":[{"pluginId":"p","pluginVersion":"1","stagingRel":"s","requiredConfigKeys":["k"],"role":{"id":"y"}}]})");
  EXPECT_EQ(apply_plugin_role_policy_defaults_on_install(app, "p", {"y"}, {true, true, false}).error(),
            "unreadable registry");
  EXPECT_EQ(read("plugins/role_policies.json"), before);
}

TEST_F(PluginRoles, UninstallRemovesOnlyThePluginsPrefix) {
  RolePolicies policies;
  policies["a::x"] = {};
  policies["ab::x"] = {};
  ASSERT_TRUE(save_role_policies(app, policies));
  ASSERT_TRUE(remove_plugin_roles_and_policies(app, "a"));
  const auto left = load_role_policies(app);
  EXPECT_EQ(left.size(), 1u);
  EXPECT_EQ(left.count("ab::x"), 1u);
  EXPECT_EQ(read("plugins/roles.json"), "{\n  \"roles\": []\n}");
}

TEST(Redaction, SecretKeysAndUrlUserInfo) {
  Json config = Json::parse(R"({
    "API_Key": "k", "monkey": "m", "ssh_key": "s", "tokens_limit": 5,
    "auth": {"Password": "p", "user": "u"}, "secrets": [1, 2], "list": [{"passwd": "x"}],
    "Session_Cookie": "c", "aws_access_key_id": "a", "Authorization": "Bearer t", "privateKeyPem": "-",
    "credentials": {"a": 1}, "ＰＡＳＳＷＯＲＤ": "fullwidth",
    "endpoint": "https://bob:hunter2@example.com/x?u=1", "plain": "https://example.com/a@b",
    "two": "ftp://a@h and http://c:d@e/"})");
  redact_plugin_config_for_prompt(config);
  for (const char* key : {"API_Key", "ssh_key", "tokens_limit", "secrets", "Session_Cookie", "aws_access_key_id",
                          "Authorization", "privateKeyPem", "credentials"}) {
    EXPECT_EQ(config[key], "<redacted>") << key;
  }
  EXPECT_EQ(config["auth"]["Password"], "<redacted>");
  EXPECT_EQ(config["auth"]["user"], "u");
  EXPECT_EQ(config["list"][0]["passwd"], "<redacted>");
  EXPECT_EQ(config["monkey"], "m");
  EXPECT_EQ(config["ＰＡＳＳＷＯＲＤ"], "fullwidth");
  EXPECT_EQ(config["endpoint"], "https://<redacted>@example.com/x?u=1");
  EXPECT_EQ(config["plain"], "https://example.com/a@b");
  EXPECT_EQ(config["two"], "ftp://<redacted>@h and http://<redacted>@e/");
}

}  // namespace
}  // namespace kyv::role_config
