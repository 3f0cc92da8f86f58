// The current task card section: when a conversation is tied to an active
// task card, the prompt shows that task (goal, acceptance, the question sent
// out for it and the latest messages exchanged about it).
//
// A local session finds its task through the newest task-tagged message, or
// else as the parent of an active task; a channel session ("wechat:",
// "feishu:", "lark:", "telegram:") only through tagged messages of its
// transport session. Every failure gives no section.
#pragma once

#include <optional>
#include <string>

#include "doc_store/app_db.h"

namespace kyv::system_prompt_builder {

inline constexpr size_t kTaskSectionMaxChars = 1600;
inline constexpr size_t kTaskSectionWithSnapshotMaxChars = 2600;
inline constexpr size_t kTaskSnapshotMaxChars = 1800;

struct CurrentTaskCard {
  std::string task_id;
  std::string section;
};

// Opens its own connection and reads only; runs on the calling thread.
std::optional<CurrentTaskCard> build_current_task_card_section(const doc_store::AppHandle& app,
                                                               const std::optional<std::string>& session_id);

}  // namespace kyv::system_prompt_builder
