#include "doc_store/agent_library_base.h"

namespace kyv::agent::library_fs {

Result<std::string> agent_library_base(const doc_store::AppHandle& app) {
  auto state = doc_store::app_state(app);
  if (!state) return fail("AppState 未初始化");
  std::lock_guard lock(state->library_path_mu);
  if (!state->library_path) return fail("未设置知识库路径，请先在设置中选择知识库文件夹");
  return state->library_path->string();
}

}  // namespace kyv::agent::library_fs
