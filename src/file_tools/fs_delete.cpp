#include <dirent.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "file_tools/arguments.h"
#include "file_tools/file_tools.h"
#include "library_fs/paths.h"
#include "tool_runtime/frame.h"

namespace kyv::file_tools {

namespace {

namespace fs = std::filesystem;
using tool_runtime::ToolCallFrame;
using tool_runtime_core::ToolOutcome;

constexpr std::string_view kName = "fs_delete";

// Leading "/" and "./" removed until neither is left; never trimmed.
std::string cleaned_path(std::string_view path) {
  for (;;) {
    if (path.starts_with("/")) path.remove_prefix(1);
    else if (path.starts_with("./")) path.remove_prefix(2);
    else break;
  }
  return std::string(path);
}

// A folder that cannot be opened, or whose first read gives an entry (hidden
// ones included) or an error, is not empty.
bool folder_is_empty(const fs::path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return false;
  bool empty = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (!entry) {
      empty = errno == 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    empty = false;
    break;
  }
  ::closedir(handle);
  return empty;
}

}  // namespace

FsDeleteTool::FsDeleteTool()
    : DescribedTool(tool_runtime_core::ToolDescriptor{std::string(kName), "删除文件",
                                                      "删除文件/空目录（需要用户在弹窗确认）。", "filesystem"}) {}

ToolOutcome FsDeleteTool::invoke(const tool_runtime_core::ToolInvocationContext& context,
                                 const Json& arguments) const {
  auto frame = ToolCallFrame::open(context, kName);
  if (!frame) return ToolOutcome::plain(tool_runtime::missing_app_handle_text(kName));
  const std::string path = cleaned_path(string_argument(arguments, "path"));
  if (path.empty()) {
    frame->done("", "失败: 路径不能为空");
    return frame->finish("（Fd 失败：路径不能为空）");
  }
  auto resolved = agent::library_fs::agent_fs_resolve_read_path(frame->app(), path, context.session_id);
  if (!resolved) {
    frame->done(path, fmt::format("失败: {}", resolved.error()));
    return frame->finish(fmt::format("（Fd 失败: {}）", resolved.error()));
  }
  std::error_code ec;
  const fs::file_status status = fs::status(*resolved, ec);
  if (ec || !fs::exists(status)) {
    frame->done(path, "文件或目录不存在");
    return frame->finish("（目标路径不存在，无需删除）");
  }
  if (fs::is_directory(status) && !folder_is_empty(*resolved)) {
    frame->done(path, "失败: 目录非空");
    return frame->finish("（Fd 失败：只能删除空文件夹，请先清空目录内容）");
  }
  frame->start(path);
  // The front end deletes the entry named by "openQuery", the one checked
  // here, rather than finding one again from the relative path.
  frame->emit("agent-request-delete",
              SortedJson{{"openQuery", agent::library_fs::agent_fs_open_query_for_path(frame->app(), *resolved)},
                         {"path", path},
                         {"requestId", context.request_id},
                         {"stepIndex", context.step_index}});
  return frame->finish(fmt::format(
      "（删除操作需用户确认。已向用户发送删除确认请求：{}。请告知用户：请在界面弹窗中确认或取消；"
      "用户确认后文件将被移到系统废纸篓。）",
      path));
}

}  // namespace kyv::file_tools
