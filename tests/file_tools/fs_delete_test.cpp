#include <gtest/gtest.h>

#include "file_tools/file_tools.h"
#include "library_fs/fixture.h"
#include "tool_runtime/tool.h"

namespace kyv::library_fs_testing {
namespace {

using tool_runtime_core::ToolInvocationContext;

class FsDeleteTest : public LibraryFsTest {
 protected:
  std::string run(const Json& args, std::optional<std::string> session = std::nullopt) {
    ToolInvocationContext context;
    context.request_id = "req-1";
    context.plan_id = "rag";
    context.step_index = 0;
    context.session_id = std::move(session);
    const tool_runtime_core::ApplicationHandle handle{app_};
    context.app = &handle;
    return tool_.invoke(context, args).text;
  }
  // The "agent-tool-call" and "agent-request-delete" payloads, in order.
  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.name == "agent-tool-call" || e.name == "agent-request-delete")
        out.push_back(e.name + " " + e.payload.dump());
    return out;
  }

  file_tools::FsDeleteTool tool_;
};

std::string done_event(std::string_view query, std::string_view summary) {
  return fmt::format(R"(agent-tool-call {{"phase":"done","query":"{}","requestId":"req-1","resultSummary":"{}",)"
                     R"("role":null,"stepIndex":0,"tool":"fs_delete"}})",
                     query, summary);
}

TEST_F(FsDeleteTest, RefusalsEndWithOneDoneEventAndAWorklogLine) {
  write_file(library_ / "full" / ".DS_Store", "");
  fs::create_directories(library_ / "with-entry" / "sub");
  fs::create_directory_symlink(library_ / "with-entry", library_ / "link-to-full");
  fs::create_symlink(library_ / "gone.md", library_ / "dead.md");  // dangling, inside the library
  struct Case {
    Json args;
    std::string text;
    std::string event;
  };
  const std::vector<Case> cases = {
      {Json::object(), "（Fd 失败：路径不能为空）", done_event("", "失败: 路径不能为空")},
      {Json{{"path", 5}}, "（Fd 失败：路径不能为空）", done_event("", "失败: 路径不能为空")},
      {Json{{"path", "//./././"}}, "（Fd 失败：路径不能为空）", done_event("", "失败: 路径不能为空")},
      {Json{{"path", "nothing/x.md"}},
       "（Fd 失败: 路径不存在: nothing/x.md（未找到与「nothing」匹配的条目，请检查名称与空格））",
       done_event("nothing/x.md", "失败: 路径不存在: nothing/x.md（未找到与「nothing」匹配的条目，请检查名称与空格）")},
      {Json{{"path", "dead.md"}}, "（目标路径不存在，无需删除）", done_event("dead.md", "文件或目录不存在")},
      {Json{{"path", "full"}}, "（Fd 失败：只能删除空文件夹，请先清空目录内容）", done_event("full", "失败: 目录非空")},
      {Json{{"path", "link-to-full"}}, "（Fd 失败：只能删除空文件夹，请先清空目录内容）",
       done_event("link-to-full", "失败: 目录非空")},
  };
  for (const auto& c : cases) {
    clear_events();
    EXPECT_EQ(run(c.args), c.text) << c.args;
    EXPECT_EQ(payloads(), std::vector<std::string>{c.event}) << c.args;
  }
  auto lines = worklog_lines();
  ASSERT_EQ(lines.size(), cases.size());
  EXPECT_EQ(lines[0].value("tool", ""), "fs_delete");
  EXPECT_EQ(lines[0].value("summary", ""), "（Fd 失败：路径不能为空）");
  EXPECT_EQ(lines[0].value("phase", ""), "done");
  EXPECT_TRUE(fs::exists(library_ / "full" / ".DS_Store"));
}

TEST_F(FsDeleteTest, ARequestNamesTheCheckedEntry) {
  write_file(library_ / "notes" / "a.md", "a");
  write_file(aigc() / "draft.md", "d");
  fs::create_directories(library_ / "empty");
  fs::create_directory_symlink(library_ / "empty", library_ / "link-to-empty");
  struct Case {
    std::string path, cleaned, open_query;
  };
  const std::vector<Case> cases = {
      {"/./notes/a.md", "notes/a.md", "notes/a.md"},
      {"draft.md", "draft.md", "system-library/AIGC/writes/draft.md"},
      {"empty", "empty", "empty"},
      {"link-to-empty", "link-to-empty", "link-to-empty"},
  };
  for (const auto& c : cases) {
    clear_events();
    EXPECT_EQ(run(Json{{"path", c.path}}),
              fmt::format("（删除操作需用户确认。已向用户发送删除确认请求：{}。请告知用户：请在界面弹窗中确认或取消；"
                          "用户确认后文件将被移到系统废纸篓。）",
                          c.cleaned));
    const std::vector<std::string> expected = {
        fmt::format(R"(agent-tool-call {{"phase":"start","query":"{}","requestId":"req-1","role":null,)"
                    R"("stepIndex":0,"tool":"fs_delete"}})",
                    c.cleaned),
        fmt::format(R"(agent-request-delete {{"openQuery":"{}","path":"{}","requestId":"req-1","stepIndex":0}})",
                    c.open_query, c.cleaned)};
    EXPECT_EQ(payloads(), expected) << c.path;
  }
  EXPECT_TRUE(fs::exists(library_ / "notes" / "a.md"));  // nothing deleted
}

TEST_F(FsDeleteTest, PathsOutsideThePlacesAreRefusedWithoutARequest) {
  write_file(outside() / "secret.md", "s");
  write_file(env_.root() / "x.md", "above");
  fs::create_directory_symlink(outside(), library_ / "linked");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../x.md", "（Fd 失败: 路径越界：AI 只能操作知识库目录内的文件）"},
      {"linked/secret.md", "（Fd 失败: 目标路径越界）"},
      {std::string("a\0b.md", 6), "（Fd 失败: 相对路径非法）"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(run(Json{{"path", path}}), text);
  // An absolute path outside every place is cleaned to a relative one and
  // looked for in the library only.
  EXPECT_TRUE(run(Json{{"path", (outside() / "secret.md").string()}}).starts_with("（Fd 失败: 路径不存在: "));
  for (const auto& name : event_names()) EXPECT_NE(name, "agent-request-delete");
}

TEST_F(FsDeleteTest, WithoutTheApplicationHandleOnlyTheText) {
  ToolInvocationContext context;
  context.request_id = "req-1";
  EXPECT_EQ(tool_.invoke(context, Json{{"path", "notes/a.md"}}).text, "（fs_delete: 缺少 AppHandle host）");
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(worklog_lines().empty());
  EXPECT_EQ(tool_.descriptor(),
            (tool_runtime_core::ToolDescriptor{"fs_delete", "删除文件", "删除文件/空目录（需要用户在弹窗确认）。",
                                               "filesystem"}));
}

TEST_F(FsDeleteTest, InstallGivesTheRegistryItsFactory) {
  const std::vector<std::string> names = {"fs_list", "fs_create_dir", "fs_move", "fs_delete"};
  for (const auto& name : names) EXPECT_EQ(tool_runtime::default_registry().lookup(name), nullptr) << name;
  file_tools::install();
  for (const auto& name : names) {
    auto tool = tool_runtime::default_registry().lookup(name);
    ASSERT_NE(tool, nullptr) << name;
    EXPECT_EQ(tool->descriptor().name, name);
  }
}

}  // namespace
}  // namespace kyv::library_fs_testing
