#include <memory>

#include "file_tools/file_tools.h"

namespace kyv::file_tools {

namespace {

template <class T>
std::shared_ptr<const tool_runtime_core::Tool> make() {
  return std::make_shared<const T>();
}

}  // namespace

void install() {
  tool_runtime::install_builtin_tool_factory("fs_list", &make<FsListTool>);
  tool_runtime::install_builtin_tool_factory("fs_create_dir", &make<FsCreateDirTool>);
  tool_runtime::install_builtin_tool_factory("fs_move", &make<FsMoveTool>);
  tool_runtime::install_builtin_tool_factory("fs_delete", &make<FsDeleteTool>);
}

}  // namespace kyv::file_tools
