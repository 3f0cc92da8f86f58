#include "rag_turn/install.h"

#include "ai_client/hooks.h"
#include "rag_host_delivery/rag_host_delivery.h"
#include "rag_outbound_log/rag_outbound_log.h"
#include "rag_stream_preview/rag_stream_preview.h"
#include "rag_turn/pending_choice.h"
#include "rag_turn/turn_hooks.h"
#include "role_config/eligibility.h"
#include "role_config/mcp_tools.h"
#include "role_config/system_text.h"
#include "shell_common/request_hooks.h"

namespace kyv::vector_store {

void install_turn_hooks() {
  ai_client::hooks::set_stream_preview(&rag_stream_preview::emit_if_registered);
  request_hooks::set_clear_host_delivery(&rag_host_delivery::clear_host_delivery);
  request_hooks::set_clear_outbound_log(&rag_outbound_log::clear);
  request_hooks::set_cancel_pending_user_choice(
      [](platform::Shell* shell, ManagedStates* states, std::string_view request_id) {
        return rag_cancel_pending_user_choice_if_any(doc_store::AppHandle{shell, states}, request_id);
      });
  // The roles' services the turn reaches through its slots.
  turn_hooks::update([](turn_hooks::Slots& s) {
    s.role_supports_explicit_collaboration = &role_config::role_supports_explicit_collaboration;
    s.plan_step_assignable_role_ids = &role_config::plan_step_assignable_role_ids;
    s.append_mcp_usage_guidance_to_system = [](const doc_store::AppHandle& app, std::string_view role_id,
                                               std::string text) {
      return role_config::append_mcp_usage_guidance_to_system(app, role_id, text);
    };
    s.inject_mcp_tools_for_role = [](tools_config::ToolDefinitions tools, const doc_store::AppHandle& app,
                                     std::string_view role_id) {
      return role_config::inject_mcp_tools_for_role(app, std::string(role_id), std::move(tools));
    };
  });
}

}  // namespace kyv::vector_store
