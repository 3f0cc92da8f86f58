// The core memory of the system prompt: before each assistant turn the task
// card, the session memo, the profile of the conversation's subject, a few
// confirmed understanding claims about the owner, the collaborator roster and
// one person's detail block are offered as memory items and packed into
// 12000 characters; the included items become the profile section
// "【对话主体画像】" and the flags with which the turn decides which of its
// own sections to add. Also the small text helpers the other prompt sections
// share.
//
// Nothing here fails: what cannot be read is left out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc_store/app_db.h"
#include "memory/context_pack.h"
#include "profile_store/profile_store.h"

namespace kyv::system_prompt_builder {

inline constexpr uint64_t kCoreMemoryBudgetChars = 12000;
inline constexpr const char* kCoreMemoryProducer = "core_memory";
inline constexpr const char* kProfileSectionHeader = "【对话主体画像】";

// The first n characters followed by "…" when the text is longer; otherwise
// the text unchanged.
std::string truncate_chars(std::string_view text, size_t n);

// Off only when the setting "user_understanding_prompt_enabled" holds a value
// whose trimmed form is exactly "false".
bool understanding_injection_enabled(const doc_store::AppHandle& app);

// The normalised form of a claim or profile body for duplicate tests:
// trimmed, lower-cased, only alphabetic and numeric characters kept.
std::string body_key(std::string_view text);

struct CoreMemoryAssembly {
  std::vector<std::string> claims;  // "{kind}:{id}:{label}:{score}:{reasons joined by +}"
  memory::context_pack::ContextPackAudit audit;
  std::optional<std::string> person_roster_text;
  std::optional<std::string> person_detail_text;
  std::optional<std::string> profile_section;
  bool session_memo_included = false;
  bool task_card_included = false;
  bool profile_included = false;
  bool understanding_included = false;
  bool person_roster_included = false;
  bool person_detail_included = false;
};

// Gathers, packs and audits (producer "core_memory") the core memory of one
// turn. `task_card` and `task_id` come from the current task card section,
// `session_memo` from the session memo section, `query` is the user's
// question.
CoreMemoryAssembly assemble_core_memory(const doc_store::AppHandle& app, const std::optional<std::string>& session_id,
                                        const std::optional<std::string>& task_id,
                                        const std::optional<std::string>& session_memo,
                                        const std::optional<std::string>& task_card,
                                        const std::optional<profile_store::ProfileSubject>& subject,
                                        const std::optional<std::string>& query);

// The profile section of the subject without a pack (used where no core
// memory is assembled); nothing when no profile is stored.
std::optional<std::string> build_profile_section(const doc_store::AppHandle& app,
                                                 const profile_store::ProfileSubject& subject);

}  // namespace kyv::system_prompt_builder
