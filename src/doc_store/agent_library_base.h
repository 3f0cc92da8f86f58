// The user's library root as the agent and the image catalogue see it.
//
// It belongs to the agent's library paths, but lives with the library store
// whose state it reads, so that modules below the agent (the image catalogue,
// which the agent's file tools call) can use it.
#pragma once

#include <string>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::library_fs {

// The library folder chosen in the settings, as text. Fails with
// "AppState 未初始化" without the library store's state and with
// "未设置知识库路径，请先在设置中选择知识库文件夹" when none is chosen.
Result<std::string> agent_library_base(const doc_store::AppHandle& app);

}  // namespace kyv::agent::library_fs
