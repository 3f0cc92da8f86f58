// Skills from repositories and the skills registry, over the loopback IPC
// transport, with every remote base pointed at a fake on 127.0.0.1.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "doc_store/settings.h"
#include "doc_store/startup.h"
#include "external_skills/remote.h"
#include "skills_fixture.h"
#include "support/fake_model_server.h"
#include "zip_fixture.h"

namespace kyv::external_skills {
namespace {

using kyv::testing::FakeReply;
using kyv::testing::FakeRequest;

constexpr int64_t kNow = 1700000000;
constexpr const char* kMain = "/acme/tools/archive/refs/heads/main.zip";

FakeReply text_reply(int status, std::string body) {
  FakeReply reply = FakeReply::bytes(std::move(body), "text/plain");
  reply.status = status;
  return reply;
}

std::string skill_md(const std::string& name, const std::string& body = "text") {
  return "---\nname: " + name + "\ndescription: about " + name + "\n---\n" + body;
}

class RemoteSkills : public SkillsOverLoopback {
 protected:
  void SetUp() override {
    SkillsOverLoopback::SetUp();
    auto started = doc_store::init_app_data(app);
    ASSERT_TRUE(started) << started.error();
    const std::string base = fmt::format("http://127.0.0.1:{}", server.port());
    set_base(kArchiveBaseKey, base + "/");
    set_base(kApiBaseKey, base);
    set_base(kRegistryBaseKey, base);
    RemoteLimits limits;
    limits.clock = [] { return kNow; };
    set_remote_limits(limits);
    server.set_handler([this](const FakeRequest& req) -> std::optional<FakeReply> {
      std::lock_guard lock(mu);
      auto it = routes.find(req.target);
      if (it == routes.end()) return text_reply(404, "no such route");
      return it->second;
    });
    scratch = env.root() / "zips";
    fs::create_directories(scratch);
  }
  void TearDown() override {
    set_remote_limits({});
    SkillsOverLoopback::TearDown();
  }
  void set_base(const char* key, const std::string& value) {
    auto r = doc_store::config_set(app, key, value);
    ASSERT_TRUE(r) << r.error();
  }
  void route(const std::string& target, FakeReply reply) {
    std::lock_guard lock(mu);
    routes[target] = std::move(reply);
  }
  void archive(const std::string& target, const std::vector<Member>& members) {
    route(target, FakeReply::bytes(zip_bytes(scratch, members), "application/zip"));
  }
  // pdf and 'web search' below tools-main/skills/.
  void tools_main(const std::string& pdf_body = "text", const std::string& web_body = "text") {
    archive(kMain, {file("tools-main/skills/pdf/SKILL.md", skill_md("PDF", pdf_body)),
                    file("tools-main/skills/web search/SKILL.md", skill_md("Web", web_body)),
                    file("tools-main/README.md", "readme")});
  }
  size_t requests_to(const std::string& target) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.target == target;
    return n;
  }
  bool tmp_is_empty() {
    const auto tmp = data() / "external_skills_tmp";
    return !fs::exists(tmp) || fs::is_empty(tmp);
  }
  std::string installed_file(const std::string& folder) {
    return kyv::testing::read_file(data() / "external_skills" / folder / "SKILL.md");
  }

  // The routes outlive the server, whose threads read them until it stops.
  std::mutex mu;
  std::map<std::string, FakeReply> routes;
  kyv::testing::FakeModelServer server;
  fs::path scratch;
};

TEST_F(RemoteSkills, DiscoversAndInstallsFromARepositoryBranch) {
  tools_main();
  const Json found = value("discover_skills_from_repo", R"({"owner":"acme","repo":"tools","branch":"main"})");
  ASSERT_EQ(found.size(), 2u) << found.dump();
  std::map<std::string, Json> by_dir;
  for (const auto& s : found) by_dir[s["directory"].get<std::string>()] = s;
  EXPECT_EQ(by_dir["pdf"]["id"], "acme/tools:pdf");
  EXPECT_EQ(by_dir["pdf"]["name"], "PDF");
  EXPECT_EQ(by_dir["web search"]["id"], "acme/tools:web search");
  EXPECT_EQ(by_dir["web search"]["source"], "acme/tools");
  EXPECT_TRUE(tmp_is_empty());

  const Json entry = value("install_skill_from_repo",
                           R"({"owner":"acme","repo":"tools","branch":"main","directory":"web search"})");
  EXPECT_EQ(entry["id"], "acme/tools:web-search");
  EXPECT_EQ(entry["directory"], "web-search");
  EXPECT_EQ(entry["name"], "Web");
  EXPECT_EQ(entry["source"], Json::parse(R"({"github":{"owner":"acme","repo":"tools","branch":"main"}})"));
  EXPECT_EQ(entry["installedAt"], kNow);
  EXPECT_TRUE(entry["contentHash"].is_string());
  EXPECT_EQ(installed_file("web-search"), skill_md("Web"));
  EXPECT_TRUE(tmp_is_empty());

  const size_t before = server.requests().size();
  EXPECT_EQ(error("install_skill_from_repo",
                  R"({"owner":"acme","repo":"tools","branch":"main","directory":"web search"})"),
            "Skill 'web-search' 已安装");
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_EQ(error("install_skill_from_repo", R"({"owner":"acme","repo":"tools","branch":"main","directory":"gone"})"),
            "在仓库中未找到 Skill 目录 'gone'");
  EXPECT_EQ(error("install_skill_from_repo", R"({"owner":"acme","repo":"tools","branch":"main","directory":"//"})"),
            "无效的目录名");
}

TEST_F(RemoteSkills, ArchiveFetchFailuresAndNames) {
  archive("/acme/tools/archive/refs/heads/feature/x.zip", {file("r/s/SKILL.md", skill_md("S"))});
  EXPECT_EQ(value("discover_skills_from_repo", R"({"owner":"acme","repo":"tools","branch":"feature/x"})").size(), 1u);
  EXPECT_EQ(requests_to("/acme/tools/archive/refs/heads/feature/x.zip"), 1u);

  EXPECT_EQ(error("discover_skills_from_repo", R"({"owner":"acme","repo":"tools","branch":"nope"})"),
            "下载失败 HTTP 404 Not Found");

  const size_t before = server.requests().size();
  EXPECT_EQ(error("discover_skills_from_repo", R"({"owner":"a/b","repo":"tools","branch":"main"})"),
            "owner 与 repo 不能包含路径分隔符: a/b/tools");
  EXPECT_EQ(error("install_skill_from_repo", R"({"owner":"a","repo":"t\\x","branch":"main","directory":"pdf"})"),
            "owner 与 repo 不能包含路径分隔符: a/t\\x");
  EXPECT_EQ(server.requests().size(), before);

  // Every segment of an id is checked before anything is fetched.
  const std::string bad_registry = "无效的 registry ID '{}'，格式应为 owner/repo/skillId";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"install_skill_from_registry", R"({"registryId":"acme/tools/.."})"},
      {"install_skill_from_registry", R"({"registryId":"../x/pdf"})"},
      {"install_skill_from_registry", R"({"registryId":"acme//pdf"})"},
      {"install_skill_from_registry", R"({"registryId":"acme/./pdf"})"},
      {"install_skill_from_registry", R"({"registryId":"acme/tools/pdf/.."})"},
      {"install_skill_from_registry", R"({"registryId":"acme/to\\ols/pdf"})"},
      {"install_skill_from_registry", R"({"registryId":"acme/to\u0000ols/pdf"})"},
      {"discover_skills_from_repo", R"({"owner":"..","repo":"tools","branch":"main"})"},
      {"install_skill_from_repo", R"({"owner":"acme","repo":".","branch":"main","directory":"pdf"})"},
      {"discover_skills_from_repo", R"({"owner":"","repo":"tools","branch":"main"})"},
  };
  for (const auto& [command, args] : refused) {
    SCOPED_TRACE(args);
    const std::string got = error(command, args);
    EXPECT_TRUE(got.starts_with("无效的 registry ID '") || got.starts_with("owner 与 repo 不能包含路径分隔符: ")) << got;
  }
  EXPECT_EQ(error("install_skill_from_registry", R"({"registryId":"acme/tools/.."})"),
            fmt::format(fmt::runtime(bad_registry), "acme/tools/.."));
  EXPECT_EQ(error("install_skill_from_registry", R"({"registryId":"acme/tools/技能"})"), "无效的 skill ID");
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_TRUE(tmp_is_empty());

  // A redirect away from HTTP fails like any other download.
  FakeReply redirect = text_reply(302, "moved");
  redirect.headers.push_back({"Location", "file:///etc/passwd"});
  route(kMain, redirect);
  const std::string redirected = error("discover_skills_from_repo", R"({"owner":"acme","repo":"tools","branch":"main"})");
  EXPECT_TRUE(redirected.starts_with("下载失败: ")) << redirected;

  // An archive without the skill leaves no extraction behind.
  route("/repos/acme/tools", FakeReply::json(Json::parse(R"({"default_branch":"main"})")));
  tools_main();
  EXPECT_EQ(error("install_skill_from_registry", R"({"registryId":"acme/tools/nothing"})"),
            "在仓库中未找到 Skill 目录 'nothing'");
  EXPECT_TRUE(tmp_is_empty());

  tools_main();
  RemoteLimits small;
  small.max_archive_bytes = 100;
  set_remote_limits(small);
  EXPECT_EQ(error("discover_skills_from_repo", R"({"owner":"acme","repo":"tools","branch":"main"})"),
            "error reading response body: response larger than 100 bytes");
  set_remote_limits({});

  set_base(kArchiveBaseKey, "http://127.0.0.1:1");
  EXPECT_TRUE(error("discover_skills_from_repo", R"({"owner":"acme","repo":"tools","branch":"main"})")
                  .starts_with("下载失败: "));
}

TEST_F(RemoteSkills, InstallsFromTheRegistryOnTheDefaultBranch) {
  route("/repos/acme/tools", FakeReply::json(Json::parse(R"({"default_branch":"dev"})")));
  archive("/acme/tools/archive/refs/heads/dev.zip", {file("tools-dev/pdf/SKILL.md", skill_md("PDF dev"))});
  Json entry = value("install_skill_from_registry", R"({"registryId":"acme/tools/pdf/extra"})");
  EXPECT_EQ(entry["id"], "acme/tools/pdf/extra");
  EXPECT_EQ(entry["directory"], "pdf");
  EXPECT_EQ(entry["source"]["github"]["branch"], "dev");
  for (const auto& r : server.requests())
    if (r.target == "/repos/acme/tools") EXPECT_EQ(r.header("user-agent").value_or(""), "KYV");

  // A failed record lookup settles on main; a reinstall moves the entry last.
  route("/repos/acme/tools", FakeReply::json(Json::parse(R"({"message":"boom"})"), 500));
  tools_main();
  value("install_skill_from_registry", R"({"registryId":"acme/tools/web search"})");
  entry = value("install_skill_from_registry", R"({"registryId":"acme/tools/pdf/extra"})");
  EXPECT_EQ(entry["source"]["github"]["branch"], "main");
  EXPECT_EQ(installed_file("pdf"), skill_md("PDF"));
  std::vector<std::string> ids;
  for (const auto& s : value("list_external_skills")) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"acme/tools/web search", "acme/tools/pdf/extra"}));
  // Another id naming the same folder is refused.
  EXPECT_EQ(error("install_skill_from_registry", R"({"registryId":"acme/tools/pdf"})"), "Skill 'pdf' 已安装");

  EXPECT_EQ(error("install_skill_from_registry", R"({"registryId":"acme/tools"})"),
            "无效的 registry ID 'acme/tools'，格式应为 owner/repo/skillId");
  EXPECT_EQ(error("install_skill_from_registry", R"({"registryId":"acme/tools/nothing"})"),
            "在仓库中未找到 Skill 目录 'nothing'");
}

TEST_F(RemoteSkills, ASkillWithoutFrontMatterIsNamedAfterItsInstalledFolder) {
  archive(kMain, {file("tools-main/skills/web search/SKILL.md", "no front matter"),
                  file("tools-main/skills/pdf/SKILL.md", "no front matter either")});
  route("/repos/acme/tools", FakeReply::json(Json::parse(R"({"default_branch":"main"})")));
  struct Case {
    const char* command;
    const char* args;
    const char* name;
  };
  const Case cases[] = {
      {"install_skill_from_repo", R"({"owner":"acme","repo":"tools","branch":"main","directory":"web search"})",
       "web-search"},
      {"install_skill_from_registry", R"({"registryId":"acme/tools/pdf"})", "pdf"},
      {"update_external_skill", R"({"id":"acme/tools:web-search"})", "web-search"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(value(c.command, c.args)["name"], c.name);
  }
}

TEST_F(RemoteSkills, RegistryInstallNeverTakesAnotherEntrysFolder) {
  fs::create_directories(scratch / "pkg");
  write_zip(scratch / "pkg" / "local.zip", {file("pdf/SKILL.md", skill_md("Mine"))});
  value("install_skill_from_zip", Json({{"zipPath", (scratch / "pkg" / "local.zip").string()}}).dump());
  route("/repos/acme/tools", FakeReply::json(Json::parse(R"({"default_branch":"main"})")));
  tools_main("remote");
  EXPECT_EQ(error("install_skill_from_registry", R"({"registryId":"acme/tools/pdf"})"), "Skill 'pdf' 已安装");
  EXPECT_EQ(installed_file("pdf"), skill_md("Mine"));
  EXPECT_EQ(value("list_external_skills").size(), 1u);
}

TEST_F(RemoteSkills, SearchesTheRegistry) {
  const std::string skill = R"({"id":"r1","skillId":"pdf","name":"PDF","source":"acme/tools","installs":7,"x":1})";
  route("/api/search?q=pdf%20%E5%B7%A5%E5%85%B7", FakeReply::json(Json::parse(R"({"skills":[)" + skill + "]}")));
  const Json found = value("search_skills_registry", R"({"query":"pdf 工具"})");
  EXPECT_EQ(found, Json::parse(R"([{"id":"r1","skillId":"pdf","name":"PDF","source":"acme/tools","installs":7}])"));

  route("/api/search?q=none", FakeReply::json(Json::parse(R"({"skills":[]})")));
  EXPECT_EQ(value("search_skills_registry", R"({"query":"none"})"), Json::array());

  const std::vector<std::pair<FakeReply, std::string>> failures = {
      {FakeReply::json(Json::parse(R"({"results":[]})")), "解析搜索结果失败: "},
      {FakeReply::json(Json::parse(R"({"skills":[{"id":"r","skillId":"s","name":"n","source":"o"}]})")),
       "解析搜索结果失败: "},
      {text_reply(503, "down"), "搜索请求失败 HTTP 503 Service Unavailable"},
  };
  for (const auto& [reply, expected] : failures) {
    route("/api/search?q=bad", reply);
    EXPECT_TRUE(error("search_skills_registry", R"({"query":"bad"})").starts_with(expected)) << expected;
  }

  RemoteLimits quick;
  quick.search_timeout = std::chrono::milliseconds(200);
  set_remote_limits(quick);
  FakeReply slow = FakeReply::json(Json::parse(R"({"skills":[]})"));
  slow.headers_delay = std::chrono::milliseconds(1500);
  route("/api/search?q=slow", slow);
  const std::string timed_out = error("search_skills_registry", R"({"query":"slow"})");
  EXPECT_TRUE(timed_out.starts_with("搜索请求失败: ")) << timed_out;
  EXPECT_NE(timed_out.find("timed out"), std::string::npos) << timed_out;

  set_base(kRegistryBaseKey, " ");
  EXPECT_EQ(error("search_skills_registry", R"({"query":"x"})"),
            "搜索请求失败: skills registry base is not configured");
}

TEST_F(RemoteSkills, ChecksAndUpdatesRepositorySkills) {
  EXPECT_EQ(value("check_external_skill_updates"), Json::array());
  EXPECT_TRUE(server.requests().empty());

  tools_main();
  value("install_skill_from_repo", R"({"owner":"acme","repo":"tools","branch":"main","directory":"pdf"})");
  value("install_skill_from_repo", R"({"owner":"acme","repo":"tools","branch":"main","directory":"web search"})");
  server.clear_requests();
  EXPECT_EQ(value("check_external_skill_updates"), Json::array());
  EXPECT_EQ(requests_to(kMain), 1u);

  // Only the changed folder is reported, the renamed 'web-search' included.
  tools_main("text", "new web");
  server.clear_requests();
  Json updates = value("check_external_skill_updates");
  ASSERT_EQ(updates.size(), 1u) << updates.dump() << kyv::testing::read_file(document_path());
  EXPECT_EQ(updates[0]["id"], "acme/tools:web-search");
  EXPECT_EQ(requests_to(kMain), 1u);

  // A missing stored hash is reported as null.
  {
    auto lock = registry_lock();
    auto file = load_config(app);
    ASSERT_TRUE(file);
    file->skills[0].content_hash.reset();
    ASSERT_TRUE(save_config(app, *file));
  }
  updates = value("check_external_skill_updates");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_TRUE(updates[0]["currentHash"].is_null());

  // A failed swap keeps the old folder and entry.
  const Json before = value("list_external_skills");
  RemoteLimits broken;
  broken.clock = [] { return kNow + 5; };
  broken.before_swap = [](const Path&) -> Result<void> { return fail("disk full"); };
  set_remote_limits(broken);
  EXPECT_EQ(error("update_external_skill", R"({"id":"acme/tools:web-search"})"), "disk full");
  EXPECT_EQ(value("list_external_skills"), before);
  EXPECT_EQ(installed_file("web-search"), skill_md("Web"));

  RemoteLimits later;
  later.clock = [] { return kNow + 5; };
  set_remote_limits(later);
  value("toggle_external_skill", R"({"id":"acme/tools:web-search","enabled":false})");
  const Json updated = value("update_external_skill", R"({"id":"acme/tools:web-search"})");
  EXPECT_EQ(updated["enabled"], false);
  EXPECT_EQ(updated["installedAt"], kNow);
  EXPECT_EQ(updated["updatedAt"], kNow + 5);
  EXPECT_EQ(updated["directory"], "web-search");
  EXPECT_EQ(installed_file("web-search"), skill_md("Web", "new web"));
  updates = value("check_external_skill_updates");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["id"], "acme/tools:pdf");
  EXPECT_TRUE(tmp_is_empty());

  EXPECT_EQ(error("update_external_skill", R"({"id":"missing"})"), "未找到 Skill 'missing'");
  set_base(kArchiveBaseKey, "http://127.0.0.1:1");
  EXPECT_TRUE(error("check_external_skill_updates").starts_with("下载失败: "));
  EXPECT_TRUE(error("update_external_skill", R"({"id":"acme/tools:pdf"})").starts_with("下载失败: "));
}

TEST_F(RemoteSkills, UpdateRefusesZipSkillsAndBadFolders) {
  fs::create_directories(scratch / "pkg");
  write_zip(scratch / "pkg" / "local.zip", {file("pdf/SKILL.md", skill_md("Mine"))});
  value("install_skill_from_zip", Json({{"zipPath", (scratch / "pkg" / "local.zip").string()}}).dump());
  EXPECT_EQ(error("update_external_skill", R"({"id":"local:pdf"})"), "仅支持从 GitHub 安装的 Skill 更新");
  {
    auto lock = registry_lock();
    auto file = load_config(app);
    ASSERT_TRUE(file);
    file->skills[0].source.kind = SourceKind::Github;
    file->skills[0].source.github = {"acme", "tools", "main"};
    file->skills[0].directory = "..";
    ASSERT_TRUE(save_config(app, *file));
  }
  EXPECT_EQ(error("update_external_skill", R"({"id":"local:pdf"})"), "无效的目录名");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kyv::external_skills
