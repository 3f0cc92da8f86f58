// The listing, move and create-folder tools: one frame, three library calls.
#include <fmt/format.h>

#include "file_tools/arguments.h"
#include "file_tools/file_tools.h"
#include "library_fs/listing.h"
#include "tool_runtime/frame.h"

namespace kyv::file_tools {

namespace {

using tool_runtime::ToolCallFrame;
using tool_runtime_core::ToolDescriptor;
using tool_runtime_core::ToolInvocationContext;
using tool_runtime_core::ToolOutcome;

// What differs between the three tools around one library call.
struct Call {
  std::string start_query;  // also the done query after success
  std::string failure_query;
  std::string_view code;  // "Fl", "Fm", "Fk"
};

// Lines of the listing less its header, never below 0.
std::size_t listing_entries(std::string_view listing) {
  std::size_t lines = listing.empty() ? 0 : 1;
  for (std::size_t at = listing.find('\n'); at != std::string_view::npos; at = listing.find('\n', at + 1))
    if (at + 1 < listing.size()) ++lines;
  return lines > 0 ? lines - 1 : 0;
}

template <class Work, class Summary>
ToolOutcome run_framed(const ToolInvocationContext& context, std::string_view name, const Json& arguments,
                       Call (*describe)(const Json&), Work work, Summary summary) {
  auto frame = ToolCallFrame::open(context, name);
  if (!frame) return ToolOutcome::plain(tool_runtime::missing_app_handle_text(name));
  const Call call = describe(arguments);
  frame->start(call.start_query);
  Result<std::string> result = work(*frame, arguments);
  if (!result) {
    frame->done(call.failure_query, fmt::format("失败: {}", result.error()));
    return frame->finish(fmt::format("（{} 失败: {}）", call.code, result.error()));
  }
  frame->done(call.start_query, summary(*result));
  return frame->finish(std::move(*result));
}

Call list_call(const Json& arguments) {
  std::string path = string_argument(arguments, "path");
  return Call{path.empty() ? std::string("（根目录）") : path, path, "Fl"};
}

Call move_call(const Json& arguments) {
  std::string query =
      fmt::format("{} → {}", string_argument(arguments, "old_path"), string_argument(arguments, "new_path"));
  return Call{query, query, "Fm"};
}

Call create_dir_call(const Json& arguments) {
  std::string path = string_argument(arguments, "path");
  return Call{path, path, "Fk"};
}

}  // namespace

FsListTool::FsListTool()
    : DescribedTool(ToolDescriptor{"fs_list", "文件列表", "列出指定目录下的文件/文件夹。", "filesystem"}) {}

ToolOutcome FsListTool::invoke(const ToolInvocationContext& context, const Json& arguments) const {
  return run_framed(
      context, "fs_list", arguments, &list_call,
      [](const ToolCallFrame& frame, const Json& args) {
        return agent::library_fs::agent_fs_list(frame.app(), string_argument(args, "path"));
      },
      [](const std::string& listing) { return fmt::format("{} 个条目", listing_entries(listing)); });
}

FsMoveTool::FsMoveTool() : DescribedTool(ToolDescriptor{"fs_move", "移动/重命名", "移动文件/重命名。", "filesystem"}) {}

ToolOutcome FsMoveTool::invoke(const ToolInvocationContext& context, const Json& arguments) const {
  return run_framed(
      context, "fs_move", arguments, &move_call,
      [](const ToolCallFrame& frame, const Json& args) {
        return agent::library_fs::agent_fs_move(frame.app(), string_argument(args, "old_path"),
                                                string_argument(args, "new_path"), frame.context().session_id);
      },
      [](const std::string&) { return std::string("移动成功"); });
}

FsCreateDirTool::FsCreateDirTool()
    : DescribedTool(ToolDescriptor{"fs_create_dir", "新建目录", "在工作区创建目录。", "filesystem"}) {}

ToolOutcome FsCreateDirTool::invoke(const ToolInvocationContext& context, const Json& arguments) const {
  return run_framed(
      context, "fs_create_dir", arguments, &create_dir_call,
      [](const ToolCallFrame& frame, const Json& args) {
        return agent::library_fs::agent_fs_create_dir(frame.app(), string_argument(args, "path"),
                                                      frame.context().session_id);
      },
      [](const std::string&) { return std::string("目录已创建"); });
}

}  // namespace kyv::file_tools
