#include "agent/tool_codes.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/utf8.h"

namespace kyv::agent::tool_codes {

namespace {

constexpr std::array<std::string_view, 72> kShortCodes = {
    "Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Tk", "Tq", "Tc", "Tu", "Tp", "Td", "Hl", "Hc", "Hd", "Ws",
    "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc", "Io", "Im", "Iv", "If", "Pf", "Pg", "Pl", "Pp", "Ph", "Pm", "Pw",
    "Po", "Pn", "Ps", "Pb", "Px", "C",  "Sl", "Sg", "Sp", "Sr", "Sc", "Sd", "Sh", "D",  "Os", "Od", "Ou", "Or",
    "Vl", "Vr", "Vs", "Vw", "Vp", "Vi", "Es", "Ec", "Eu", "Er", "Mp", "Fl", "Fr", "Fw", "Fk", "Fm", "Fd", "Fe"};

constexpr std::array<RouteCode, 52> kRouteCodes = {{
    {"Ka", "K", "a", "knowledge_search_orchestrate"},
    {"Kr", "K", "r", "retrieve"},  // retrieve_in_file when "s" is "f"
    {"Kc", "K", "c", "knowledge_search_orchestrate"},
    {"Kt", "K", "t", "knowledge_search_orchestrate"},
    {"Kd", "K", "d", "knowledge_search_orchestrate"},
    {"Km", "K", "m", "knowledge_read_semantic_card"},
    {"Ts", "T", "s", "tech_cards_search_orchestrate"},
    {"Tr", "T", "r", "tech_cards_read_orchestrate"},
    {"Tk", "Tk", "x", "direct: the task tool"},
    {"Hl", "H", "l", "get_chat_sessions"},
    {"Hc", "H", "c", "get_chat_sessions"},
    {"Hd", "H", "d", "get_chat_sessions"},
    {"Ws", "W", "s", "web_search"},
    {"Wv", "W", "v", "visit_page"},
    {"Wo", "W", "o", "web_open_session"},
    {"Wb", "W", "b", "web_observe_session"},
    {"Wa", "W", "a", "web_act_session"},
    {"Wx", "W", "x", "web_extract_session"},
    {"Wi", "W", "i", "web_download_image"},
    {"Wc", "W", "c", "web_close_session"},
    {"Io", "I", "o", "__emit_user_choice__"},
    {"Im", "I", "m", "__i_m__"},
    {"Iv", "I", "v", "__i_v__"},
    {"If", "I", "f", "__i_f__"},
    {"Pf", "P", "f", "form_plan"},
    {"Pg", "Pg", "g", "direct: the plan review decision"},
    {"Py", "P", "y", "channel_plan_proceed"},
    {"Pp", "Pr", "p", "__executor_plan_read__"},  // action "plan"
    {"Ph", "Pr", "h", "__executor_plan_read__"},  // action "task_hierarchy"
    {"Pm", "Pr", "m", "__executor_plan_read__"},  // action "step_meta"
    {"Pw", "Pr", "w", "__executor_plan_read__"},  // action "step_worklog"
    {"Po", "Pr", "o", "__executor_plan_read__"},  // action "step_output"
    {"Pn", "Pr", "n", "__executor_plan_read__"},  // action "step_outline"
    {"Ps", "Pr", "s", "__executor_plan_read__"},  // action "step_section"
    {"Pb", "Pr", "b", "__executor_plan_read__"},  // action "step_subplans"
    {"Sl", "S", "l", "scheduler_list_jobs"},
    {"Sg", "S", "g", "scheduler_get_job"},
    {"Sp", "S", "p", "scheduler_pause_job"},
    {"Sr", "S", "r", "scheduler_resume_job"},
    {"Sc", "S", "c", "scheduler_upsert_job"},
    {"Sd", "S", "d", "scheduler_delete_job"},
    {"Sh", "S", "h", "scheduler_read_run_history"},
    {"Os", "O", "s", "org_search_user"},
    {"Od", "O", "d", "org_list_departments"},
    {"Ou", "O", "u", "org_get_user"},
    {"Or", "O", "r", "org_resolve_identity"},
    {"Vl", "V", "l", "vault_list"},
    {"Vr", "V", "r", "vault_read"},
    {"Vs", "V", "s", "vault_search"},
    {"Vw", "V", "w", "vault_write"},
    {"Vp", "V", "p", "vault_permissions"},
    {"Xs", "X", "s", "shell_exec"},
}};

constexpr std::array<SecondTableCode, 21> kSecondTable = {{
    {"C", "channels_status"},        {"Pl", "plan_list"},         {"Px", "__executor_read_step__"},
    {"Fe", "apply_edit"},            {"Fl", "fs_list"},           {"Fr", "fs_read"},
    {"Fw", "fs_write"},              {"Fk", "fs_create_dir"},     {"Fm", "fs_move"},
    {"Fd", "fs_delete"},             {"Es", "entity_search"},     {"Ec", "entity_create"},
    {"Eu", "entity_update"},         {"Ep", "person_upsert"},     {"Er", "entity_relate"},
    {"Tq", "tech_card_search"},      {"Tc", "tech_card_create"},  {"Tu", "tech_card_update"},
    {"Tp", "tech_card_publish"},     {"Td", "tech_card_deprecate"}, {"Vi", "app_version_info"},
}};

constexpr std::array<std::string_view, 64> kLongNames = {
    "Mp",
    "fs_list", "fs_read", "fs_move",
    "retrieve", "fs_write",
    "fs_delete", "form_plan", "plan_list",
    "apply_edit", "web_search", "visit_page", "vault_list", "vault_read", "shell_exec",
    "vault_write",
    "get_concepts", "org_get_user", "vault_search",
    "entity_search", "entity_create", "entity_update", "entity_relate", "person_upsert", "write_concept",
    "fs_create_dir",
    "web_act_session", "channels_status", "org_search_user", "live_feed_query",
    "tech_card_search", "tech_card_create", "tech_card_update", "retrieve_in_file", "web_open_session",
    "app_version_info",
    "scheduler_get_job", "tech_card_publish", "get_chat_sessions", "web_close_session", "vault_permissions",
    "web_download_image",
    "scheduler_list_jobs", "scheduler_pause_job", "tech_card_deprecate", "web_observe_session",
    "web_extract_session", "live_feed_task_demo",
    "scheduler_resume_job", "scheduler_delete_job", "scheduler_upsert_job", "channel_plan_proceed",
    "org_list_departments", "org_resolve_identity",
    "plugin_live_feed_demo",
    "write_concept_relation", "get_topic_or_doc_cards", "__executor_read_step__", "__executor_plan_read__",
    "scheduler_read_run_history",
    "tech_cards_read_orchestrate",
    "knowledge_search_orchestrate", "knowledge_read_semantic_card",
    "tech_cards_search_orchestrate",
};

}  // namespace

std::span<const std::string_view> short_code_table() { return kShortCodes; }
std::span<const RouteCode> route_codes() { return kRouteCodes; }
std::span<const SecondTableCode> second_table_codes() { return kSecondTable; }
std::span<const std::string_view> builtin_long_names() { return kLongNames; }

std::string canonical_tool_name(std::string_view name) {
  const std::string_view trimmed = utf8::trim(name);
  for (std::string_view code : kShortCodes)
    if (utf8::eq_ignore_ascii_case(trimmed, code)) return std::string(code);
  return std::string(name);
}

const RouteCode* find_route_code(std::string_view canonical) {
  auto it = std::find_if(kRouteCodes.begin(), kRouteCodes.end(),
                         [&](const RouteCode& row) { return row.code == canonical; });
  return it == kRouteCodes.end() ? nullptr : &*it;
}

const SecondTableCode* find_second_table_code(std::string_view canonical) {
  auto it = std::find_if(kSecondTable.begin(), kSecondTable.end(),
                         [&](const SecondTableCode& row) { return row.code == canonical; });
  return it == kSecondTable.end() ? nullptr : &*it;
}

bool is_builtin_long_name(std::string_view canonical) {
  return std::find(kLongNames.begin(), kLongNames.end(), canonical) != kLongNames.end();
}

bool is_agent_builder_name(std::string_view canonical) {
  return canonical == "Ag_preview" || canonical == "Ag_propose" || canonical == "Ag_inspectMcp";
}

std::string t_form_label(std::string_view action) { return fmt::format("{}:{}", kTechCardFormCode, action); }

}  // namespace kyv::agent::tool_codes
