// What a turn gathers about the conversation and its people before the
// prompt is assembled: channel stamp, outbound guidance, frequent contacts,
// the profile subject (registered for the request while the turn runs),
// session memo, core memory, current entity facts and the ontology block.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "doc_store/app_db.h"
#include "memory/core_memory.h"
#include "memory/task_card_section.h"
#include "profile_store/profile_store.h"

namespace kyv::vector_store {

inline constexpr uint64_t kContactRosterBudget = 2400;
inline constexpr uint64_t kEntityFactBudget = 4000;

struct MemoryContext {
  std::optional<std::string> channel_stamp;
  std::optional<std::string> outbound_guidance;
  std::optional<std::string> contacts_excerpt;
  std::optional<profile_store::ProfileSubject> subject_hint;
  profile_store::ProfileSubject subject;
  std::shared_ptr<void> subject_registration;  // dropped when the turn ends
  std::optional<std::string> session_memo;
  system_prompt_builder::CoreMemoryAssembly core;
  std::optional<std::string> entity_facts;
  std::optional<std::string> ontology_block;
};

// "【频道钢印】\n{stamp}\n\n冲突时以系统安全规则为准。" for a session bound to a
// channel with a non-blank stamp; none otherwise.
std::optional<std::string> build_channel_stamp_section(const doc_store::AppHandle& app,
                                                       const std::optional<std::string>& session_id);

MemoryContext build_memory_context(const doc_store::AppHandle& app, const std::string& request_id,
                                   const std::string& question, const std::optional<std::string>& session_id,
                                   const std::optional<system_prompt_builder::CurrentTaskCard>& task_card);

}  // namespace kyv::vector_store
