// The registration table of the built-in tools, in registration order.
//
// A subsystem that builds one of these tools sets its row's factory, e.g.
//   {"fs_list", "filesystem", &make<FsListTool>},
// and nothing else changes: `default_registry` registers every row that has one.
#include <array>

#include "tool_runtime/tool.h"

namespace kyv::tool_runtime {
namespace {

template <class T>
std::shared_ptr<const Tool> make() {
  return std::make_shared<const T>();
}

constexpr auto kTable = std::to_array<BuiltinToolRegistration>({
    {"*", "builtin", &make<BuiltinAgentToolAdapter>},
    // Scheduler jobs.
    {"scheduler_list_jobs", "orchestration"},
    {"scheduler_get_job", "orchestration"},
    {"scheduler_pause_job", "orchestration"},
    {"scheduler_resume_job", "orchestration"},
    {"scheduler_delete_job", "orchestration"},
    {"scheduler_read_run_history", "orchestration"},
    {"scheduler_upsert_job", "orchestration"},
    // Chat history and session memos.
    {"get_chat_sessions", "memory"},
    {"memo_read", "memory"},
    {"memo_write", "memory"},
    // Knowledge base and technical cards.
    {"retrieve", "information"},
    {"retrieve_in_file", "information"},
    {"knowledge_search_orchestrate", "information"},
    {"knowledge_read_semantic_card", "information"},
    {"get_concepts", "information"},
    {"get_topic_or_doc_cards", "information"},
    {"tech_card_search", "information"},
    {"tech_card_create", "information"},
    {"tech_card_update", "information"},
    {"tech_card_publish", "information"},
    {"tech_card_deprecate", "information"},
    {"tech_cards_search_orchestrate", "information"},
    {"tech_cards_read_orchestrate", "information"},
    // Profile, entities, persons and concepts. "Mp" is the only key that is
    // also a catalogue short code.
    {"Mp", "memory"},
    {"entity_search", "memory"},
    {"entity_create", "memory"},
    {"entity_update", "memory"},
    {"entity_relate", "memory"},
    {"person_upsert", "memory"},
    {"write_concept", "memory"},
    {"write_concept_relation", "memory"},
    // Plans and channels.
    {"form_plan", "orchestration"},
    {"channel_plan_proceed", "orchestration"},
    {"plan_list", "orchestration"},
    {"channels_status", "orchestration"},
    {"__executor_read_step__", "orchestration"},
    {"__executor_plan_read__", "orchestration"},
    // Workspace files.
    {"fs_list", "filesystem"},
    {"fs_read", "filesystem"},
    {"fs_write", "filesystem"},
    {"fs_create_dir", "filesystem"},
    {"fs_move", "filesystem"},
    {"fs_delete", "filesystem"},
    {"apply_edit", "filesystem"},
    // Web.
    {"web_search", "information"},
    {"visit_page", "information"},
    {"web_download_image", "information"},
    {"web_open_session", "information"},
    {"web_observe_session", "information"},
    {"web_act_session", "information"},
    {"web_extract_session", "information"},
    {"web_close_session", "information"},
    // Messages on the owner's behalf.
    {"__emit_user_choice__", "interaction"},
    {"__i_m__", "interaction"},
    {"__i_v__", "interaction"},
    {"__i_f__", "interaction"},
    {"__i_rich__", "interaction"},
    // Organisation directory and cloud documents.
    {"org_search_user", "interaction"},
    {"org_list_departments", "interaction"},
    {"org_get_user", "interaction"},
    {"org_resolve_identity", "interaction"},
    {"vault_list", "interaction"},
    {"vault_read", "interaction"},
    {"vault_search", "interaction"},
    {"vault_write", "interaction"},
    {"vault_permissions", "interaction"},
    // Application information, live-feed demos and the shell.
    {"app_version_info", "app_meta"},
    {"live_feed_query", "plugin_demo"},
    {"plugin_live_feed_demo", "plugin_demo"},
    {"live_feed_task_demo", "plugin_demo"},
    {"shell_exec", "shell"},
});

}  // namespace

std::span<const BuiltinToolRegistration> builtin_tool_registrations() { return kTable; }

}  // namespace kyv::tool_runtime
