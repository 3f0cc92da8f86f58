// Services a turn needs from subsystems built elsewhere (channel registry,
// agent roles, channel archive, task routing, role delegation) and from the
// pause for the user's choice. Each empty slot gives the fallback named on
// it; owners install theirs at start-up.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "memory/context_pack.h"
#include "profile_store/profile_store.h"
#include "tools_config/selection.h"

namespace kyv::vector_store::turn_hooks {

struct ChannelBinding {
  std::optional<std::string> role_id;
  std::optional<std::string> system_stamp;
};

// Current entity facts about the question, with the audit of what was packed.
struct EntityFactPack {
  size_t entry_count = 0;
  memory::context_pack::ContextPackAudit audit;
};

struct Slots {
  // The channel binding of a session id. Empty: none.
  std::function<Result<std::optional<ChannelBinding>>(const doc_store::AppHandle&, std::string_view session_id)>
      channel_binding_by_session_id;
  // Whether a role may be addressed with "@". Empty: false.
  std::function<bool(const doc_store::AppHandle&, std::string_view role_id)> role_supports_explicit_collaboration;
  // Whether a reply is only the letter of a choice option. Empty: false.
  std::function<bool(std::string_view text)> looks_like_choice_only_reply;
  // Resets the request's delegation budget. Empty: nothing.
  std::function<void(std::string_view request_id)> reset_rag_delegation_budget;

  // ---- roles, marketplace ----
  // The ids of roles that may be assigned to plan steps. Empty: none.
  std::function<std::vector<std::string>(const doc_store::AppHandle&)> plan_step_assignable_role_ids;
  // Caps the request's delegations at those used so far plus n. Empty: nothing.
  std::function<void(std::string_view request_id, uint32_t n)> seal_rag_initial_delegations;
  // The role's tool-server usage guidance appended to a text. Empty: unchanged.
  std::function<std::string(const doc_store::AppHandle&, std::string_view role_id, std::string text)>
      append_mcp_usage_guidance_to_system;
  // The role's tool-server tools added to a list. Empty: unchanged.
  std::function<tools_config::ToolDefinitions(tools_config::ToolDefinitions, const doc_store::AppHandle&,
                                              std::string_view role_id)>
      inject_mcp_tools_for_role;
  // Attaches the marketplace tool servers to "assistant". Empty: nothing.
  std::function<void(const doc_store::AppHandle&)> ensure_assistant_marketplace_mcp_attached;

  // ---- memory and people ----
  // Empty: the owner.
  std::function<profile_store::ProfileSubject(std::string_view question, const std::optional<std::string>& session_id)>
      resolve_rag_profile_subject;
  // Registers the subject for the request while the returned guard lives.
  // Empty: registers nothing.
  std::function<std::shared_ptr<void>(std::string_view request_id, const profile_store::ProfileSubject&)>
      set_request_profile_subject;
  // Empty: an empty pack.
  std::function<Result<EntityFactPack>(const doc_store::AppHandle&, std::string_view question,
                                       const std::optional<std::string>& session_id, uint64_t budget)>
      build_entity_fact_context_pack;
  // The pack as a prompt piece ("【当前事实台账】…"). Empty: none.
  std::function<std::optional<std::string>(const EntityFactPack&)> format_entity_fact_context_pack;
  // Empty: none.
  std::function<Result<std::optional<std::string>>(const doc_store::AppHandle&, std::string_view question,
                                                   const std::optional<std::string>& session_id)>
      build_ontology_graph_rag_context_block;

  // Starts the background review of the owner's profile after an answer.
  // Empty: nothing.
  std::function<void(const doc_store::AppHandle&, std::string_view request_id, const profile_store::ProfileSubject&,
                     const std::optional<std::string>& session_id, std::string_view question, std::string_view answer)>
      spawn_post_chat_profile_review;

  // ---- channels and contacts ----
  // Empty: none.
  std::function<Result<std::optional<std::string>>(const doc_store::AppHandle&, std::string_view principal_id,
                                                   std::string_view address_kind)>
      principal_address_value;
  // Empty: "".
  std::function<std::string(const doc_store::AppHandle&, uint64_t budget, const std::optional<std::string>& principal)>
      build_contact_roster_excerpt;
  // Empty: none.
  std::function<std::optional<std::string>(const doc_store::AppHandle&, const std::optional<std::string>& session_id)>
      build_outbound_thread_guidance_section;
};

void set_slots(Slots slots);
void update(const std::function<void(Slots&)>& edit);
Slots slots();

}  // namespace kyv::vector_store::turn_hooks
