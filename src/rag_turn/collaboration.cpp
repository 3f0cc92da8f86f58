#include "rag_turn/collaboration.h"

#include <algorithm>
#include <set>

#include "core/utf8.h"
#include "rag_turn/turn_hooks.h"

namespace kyv::vector_store {

RagCollaborationAdmission admit_rag_collaboration_roles(const doc_store::AppHandle& app,
                                                        const std::optional<RagCollaborationIntent>& intent) {
  RagCollaborationAdmission admission;
  if (!intent) return admission;
  const auto supports = turn_hooks::slots().role_supports_explicit_collaboration;
  std::set<std::string, std::less<>> seen;
  for (const auto& mentioned : intent->mentioned_role_ids) {
    const std::string_view id = utf8::trim(mentioned);
    if (id.empty() || seen.contains(id)) continue;
    seen.emplace(id);
    if (admission.requested_role_ids.size() >= kMaxRequestedCollaborationRoles) {
      admission.rejected_role_ids.emplace_back(id);
      continue;
    }
    admission.requested_role_ids.emplace_back(id);
    if (id == "assistant") continue;
    if (supports && supports(app, id)) {
      admission.admitted_role_ids.emplace_back(id);
    } else {
      admission.rejected_role_ids.emplace_back(id);
    }
  }
  admission.unknown_mention_count = intent->unknown_mention_tokens.size();
  return admission;
}

size_t non_assistant_requested_count(const RagCollaborationAdmission& admission) {
  return static_cast<size_t>(std::count_if(admission.requested_role_ids.begin(), admission.requested_role_ids.end(),
                                           [](const std::string& id) { return id != "assistant"; }));
}

bool collaboration_is_active(const RagCollaborationAdmission& admission) {
  return non_assistant_requested_count(admission) >= 2;
}

bool collaboration_is_started(const RagCollaborationAdmission& admission) {
  return collaboration_is_active(admission) || !admission.rejected_role_ids.empty() ||
         admission.unknown_mention_count != 0;
}

}  // namespace kyv::vector_store
