#include <gtest/gtest.h>

#include "file_tools/file_tools.h"
#include "library_fs/fixture.h"
#include "tool_runtime/tool.h"

namespace kyv::library_fs_testing {
namespace {

using tool_runtime_core::ToolInvocationContext;

class FileToolsTest : public LibraryFsTest {
 protected:
  std::string run(const tool_runtime_core::Tool& tool, const Json& args) {
    ToolInvocationContext context;
    context.request_id = "req-2";
    context.plan_id = "plan-x";
    context.step_index = 3;
    context.role = "writer";
    const tool_runtime_core::ApplicationHandle handle{app_};
    context.app = &handle;
    return tool.invoke(context, args).text;
  }
  // "phase query summary" of each "agent-tool-call".
  std::vector<std::string> announcements() {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (e.name != "agent-tool-call") continue;
      EXPECT_EQ(e.payload.value("requestId", ""), "req-2");
      EXPECT_EQ(e.payload.value("stepIndex", 0), 3);
      EXPECT_EQ(e.payload.value("role", ""), "writer");
      std::string line = e.payload.value("phase", "") + "|" + e.payload.value("query", "<none>");
      if (e.payload.contains("resultSummary")) line += "|" + e.payload.value("resultSummary", "");
      out.push_back(line);
    }
    return out;
  }

  file_tools::FsListTool list_;
  file_tools::FsMoveTool move_;
  file_tools::FsCreateDirTool create_dir_;
};

TEST_F(FileToolsTest, ListingCountsEntriesAndShowsTheRootQuery) {
  for (const char* name : {"a.md", "b.md", "c.md"}) write_file(library_ / "three" / name, "x");
  fs::create_directories(library_ / "empty");
  struct Case {
    Json args;
    std::string text;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {Json{{"path", "three"}}, "目录 three 共 3 项：\na.md\nb.md\nc.md", {"start|three", "done|three|3 个条目"}},
      {Json{{"path", "empty"}}, "目录 empty （空目录）", {"start|empty", "done|empty|0 个条目"}},
      {Json::object(), "目录 （用户资料库根目录） 共 2 项：\nempty/\nthree/", {"start|（根目录）", "done|（根目录）|2 个条目"}},
      {Json{{"path", 5}}, "目录 （用户资料库根目录） 共 2 项：\nempty/\nthree/", {"start|（根目录）", "done|（根目录）|2 个条目"}},
      {Json{{"path", "three/a.md"}}, "（Fl 失败: 不是目录: three/a.md）",
       {"start|three/a.md", "done|three/a.md|失败: 不是目录: three/a.md"}},
  };
  for (const auto& c : cases) {
    clear_events();
    EXPECT_EQ(run(list_, c.args), c.text) << c.args;
    EXPECT_EQ(announcements(), c.events) << c.args;
  }
  use_library(std::nullopt);
  clear_events();
  EXPECT_EQ(run(list_, Json::object()), "（Fl 失败: 未设置知识库路径，请先在设置中选择知识库文件夹）");
  EXPECT_EQ(announcements(),
            (std::vector<std::string>{"start|（根目录）", "done||失败: 未设置知识库路径，请先在设置中选择知识库文件夹"}));
  auto lines = worklog_lines("plan-x", 3);
  ASSERT_EQ(lines.size(), cases.size() + 1);
  EXPECT_EQ(lines[0].value("tool", ""), "fs_list");
}

TEST_F(FileToolsTest, MoveAndCreateFolderAnswerWithTheirTexts) {
  write_file(library_ / "a.md", "a");
  struct Case {
    const tool_runtime_core::Tool* tool;
    Json args;
    std::string text;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {&move_, Json{{"old_path", "a.md"}, {"new_path", "done/a.md"}}, "已移动: a.md → done/a.md",
       {"start|a.md → done/a.md", "done|a.md → done/a.md|移动成功"}},
      // No target: the empty path names the library root, which exists.
      {&move_, Json{{"old_path", "done/a.md"}},
       "（Fm 失败: 目标路径已存在: 。若要替换，请先确认后使用不同名称，或先删除目标。）",
       {"start|done/a.md → ", "done|done/a.md → |失败: 目标路径已存在: 。若要替换，请先确认后使用不同名称，或先删除目标。"}},
      {&create_dir_, Json{{"path", "new/sub"}}, "已创建目录: new/sub",
       {"start|new/sub", "done|new/sub|目录已创建"}},
      {&create_dir_, Json{{"path", " "}},
       "（Fk 失败: Fk 路径不能为空；请传入相对知识库的子目录路径（例如 计划与探索产出）。提示：Fw 写入文件时会自动创建父目录，"
       "多数场景无需单独调用 Fk。）",
       {"start| ",
        "done| |失败: Fk 路径不能为空；请传入相对知识库的子目录路径（例如 计划与探索产出）。提示：Fw 写入文件时会自动创建父目录，"
        "多数场景无需单独调用 Fk。"}},
  };
  for (const auto& c : cases) {
    clear_events();
    EXPECT_EQ(run(*c.tool, c.args), c.text) << c.args;
    EXPECT_EQ(announcements(), c.events) << c.args;
  }
  EXPECT_TRUE(fs::is_regular_file(library_ / "done" / "a.md"));
  EXPECT_TRUE(fs::is_directory(library_ / "new" / "sub"));
}

TEST_F(FileToolsTest, WithoutTheApplicationHandleOnlyTheirTexts) {
  const std::vector<std::pair<const tool_runtime_core::Tool*, std::string>> cases = {
      {&list_, "（fs_list: 缺少 AppHandle host）"},
      {&move_, "（fs_move: 缺少 AppHandle host）"},
      {&create_dir_, "（fs_create_dir: 缺少 AppHandle host）"},
  };
  for (const auto& [tool, text] : cases) EXPECT_EQ(tool->invoke(ToolInvocationContext{}, Json{{"path", "x"}}).text, text);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(list_.descriptor(), (tool_runtime_core::ToolDescriptor{"fs_list", "文件列表", "列出指定目录下的文件/文件夹。", "filesystem"}));
  EXPECT_EQ(move_.descriptor(), (tool_runtime_core::ToolDescriptor{"fs_move", "移动/重命名", "移动文件/重命名。", "filesystem"}));
  EXPECT_EQ(create_dir_.descriptor(),
            (tool_runtime_core::ToolDescriptor{"fs_create_dir", "新建目录", "在工作区创建目录。", "filesystem"}));
}

}  // namespace
}  // namespace kyv::library_fs_testing
