// Admission of the roles a question mentions with "@".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc_store/app_db.h"
#include "vector_store/question_context.h"

namespace kyv::vector_store {

inline constexpr size_t kMaxRequestedCollaborationRoles = 5;

struct RagCollaborationAdmission {
  std::vector<std::string> requested_role_ids;  // first 5 distinct trimmed ids, "assistant" included
  std::vector<std::string> admitted_role_ids;   // requested, not "assistant", may take part
  std::vector<std::string> rejected_role_ids;   // requested and refused, or beyond the first 5
  uint64_t unknown_mention_count = 0;
};

// Without an intent the admission is empty.
RagCollaborationAdmission admit_rag_collaboration_roles(const doc_store::AppHandle& app,
                                                        const std::optional<RagCollaborationIntent>& intent);

// Requested ids other than exactly "assistant".
size_t non_assistant_requested_count(const RagCollaborationAdmission& admission);
// Two or more requested roles other than "assistant".
bool collaboration_is_active(const RagCollaborationAdmission& admission);
// Active, or a role was rejected, or an unknown role was mentioned.
bool collaboration_is_started(const RagCollaborationAdmission& admission);

}  // namespace kyv::vector_store
