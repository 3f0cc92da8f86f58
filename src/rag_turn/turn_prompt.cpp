#include "rag_turn/turn_prompt.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/runtime_events.h"
#include "core/decode.h"
#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/hooks.h"
#include "plan_channel_revision/plan_channel_revision.h"
#include "prompt/hooks.h"
#include "prompt/neighbours.h"
#include "prompt/prompt_assembly.h"
#include "rag_turn/collaboration.h"
#include "rag_turn/turn_context.h"
#include "rag_turn/turn_driver.h"
#include "rag_turn/turn_hooks.h"
#include "tools_config/catalogue.h"
#include "tools_config/runnable.h"

namespace kyv::vector_store {
namespace {

namespace rte = agent::runtime_events;

constexpr std::string_view kKnowledgeTools[] = {"Ka", "Kr", "Kc", "Kt", "Kd", "Km"};

bool external(const TurnState& turn) {
  return turn.trace_session_id && plan_channel_revision::channel_session_is_external_transport(*turn.trace_session_id);
}

void resolve_role_and_skills(TurnState& turn, TurnPrompt& out, const turn_hooks::Slots& hooks) {
  const auto& app = turn.app();
  const std::string& role = turn.effective_role_id;
  const bool is_external = external(turn);
  out.skills = system_prompt_builder::build_skills_section_for_rag(
      app, role, turn.defaults.enable_edit_tool, turn.defaults.enable_file_tools, /*choice_tool_enabled=*/!is_external,
      /*owner_tools_enabled=*/!is_external, out.memory.subject, std::nullopt, /*include_profile=*/false,
      turn.defaults.show_citations);
  if (hooks.append_mcp_usage_guidance_to_system) {
    out.skills.boot_text = hooks.append_mcp_usage_guidance_to_system(app, role, std::move(out.skills.boot_text));
    out.skills.full_text = hooks.append_mcp_usage_guidance_to_system(app, role, std::move(out.skills.full_text));
  }
  log::raw(fmt::format("[rag_ask_unified] skills_preview_boot (first 200 chars)={}",
                       decode::quoted(utf8::prefix_chars(out.skills.boot_text, 200))));
}

void resolve_tools(TurnState& turn, TurnPrompt& out, const turn_hooks::Slots& hooks) {
  const auto& app = turn.app();
  const std::string& role = turn.effective_role_id;
  tools_config::ToolDefinitions tools =
      prompt::resolve_rag_role_tools(app, role, turn.defaults.enable_edit_tool, turn.defaults.enable_file_tools);
  if (external(turn)) {
    std::erase_if(tools, [](const auto& t) { return t.function.name == "Io"; });
    tools = tools_config::withhold_owner_only_tools(std::move(tools));
  }
  tools = tools_config::maybe_compress_tool_schemas(std::move(tools));
  if (role == "assistant" && hooks.ensure_assistant_marketplace_mcp_attached) {
    hooks.ensure_assistant_marketplace_mcp_attached(app);
  }
  if (hooks.inject_mcp_tools_for_role) tools = hooks.inject_mcp_tools_for_role(std::move(tools), app, role);
  // The role's selection offers only runnable tools; what was added since is held to the same test.
  tools = tools_config::only_runnable_tools(std::move(tools));
  if (turn.choice_only) {
    const size_t before = tools.size();
    tools = strip_choice_only_tools(std::move(tools));
    if (tools.size() != before) {
      log::raw(fmt::format("[rag_ask_unified] channel_choice_only_focus: stripped retrieval/file tools {} -> {}", before,
                           tools.size()));
    }
  }
  out.tools = std::move(tools);
  out.tool_names = tool_names_of(out.tools);
}

// The prompt is built: recorded with the tool names, checkpointed; then the
// approval tool of a plan waiting in this channel session.
void record_prompt_built(TurnState& turn, TurnPrompt& out) {
  const auto& app = turn.app();
  rte::append_rag_prompt_built(app, turn.request_id(), turn.trace_session(), turn.effective_role_id, out.tool_names);
  rte::write_rag_checkpoint(app, turn.request_id(), turn.trace_session(), rte::RagRunState::Checkpointed);
  rte::append_rag_checkpoint_saved(app, turn.request_id(), turn.trace_session());
  if (external(turn) && plan_channel_revision::peek_channel_pending_plan(*turn.trace_session_id) &&
      !has_tool(out.tools, "Py") && tools_config::tool_can_run("Py")) {
    out.tools.push_back(tools_config::make_py_tool());
  }
}

void build_layers(TurnState& turn, TurnPrompt& out) {
  PromptLayerInputs in;
  in.request_id = turn.request_id();
  in.current_session_id = turn.request.current_session_id;
  in.has_images = turn.defaults.has_images;
  in.style_text = out.style.prompt_suffix;
  in.boot_skills = out.skills.boot_text;
  in.full_skills = out.skills.full_text;
  if (turn.effective_role_id == "assistant") {
    in.plan_roles = prompt::format_plan_roles_for_system_with_capabilities(turn.app(), has_tool(out.tools, "Pf"),
                                                                            has_tool(out.tools, "D"));
  }
  in.style = out.style;
  in.skill_ids = out.skills.skill_ids;
  in.skill_hashes = out.skills.content_hashes;
  in.guardrail_hash = out.guardrail_hash;
  out.layers = build_prompt_layers(turn.app(), in);
}

void build_user_message(TurnState& turn, TurnPrompt& out) {
  const RagTurnRequest& r = turn.request;
  const auto& mem = out.memory;
  RequestSectionsInput sections;
  sections.current_doc_path = r.current_doc_path;
  sections.doc_outline = r.doc_outline;
  sections.doc_block_list = r.doc_block_list;
  sections.background_docs = r.background_docs;
  sections.background_folders = r.background_folders;
  sections.reply_mode = r.reply_mode;
  sections.show_citations = turn.defaults.show_citations;
  sections.prefer_knowledge_search = turn.defaults.prefer_knowledge_search;
  sections.prefer_web_search = turn.defaults.prefer_web_search;
  if (sections.prefer_web_search) sections.searxng_enabled = web_search::WebSearchConfig::from_app(turn.app()).enabled;
  sections.has_knowledge_tool =
      std::any_of(std::begin(kKnowledgeTools), std::end(kKnowledgeTools), [&](auto n) { return has_tool(out.tools, n); });
  const std::string request_sections = build_request_sections(sections);

  const std::optional<std::string> plan_note =
      external(turn) ? pending_channel_plan_note(turn.trace_session_id) : std::nullopt;
  const bool task_card_included = mem.core.task_card_included && turn.task_card;
  const bool choice_note = turn.choice_only && task_card_included && !utf8::trim(turn.task_card->section).empty();

  auto opt = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  prompt_assembly::RagUserContextParts parts;
  parts.channel_stamp = opt(mem.channel_stamp);
  parts.outbound_thread_guidance = opt(mem.outbound_guidance);
  parts.entity_fact_pack = opt(mem.entity_facts);
  parts.ontology_block = opt(mem.ontology_block);
  if (mem.core.session_memo_included) parts.session_memo = opt(mem.session_memo);
  parts.profile_section = opt(mem.core.profile_section);
  if (mem.core.person_roster_included) parts.person_roster = opt(mem.core.person_roster_text);
  if (mem.core.person_detail_included) parts.person_detail = opt(mem.core.person_detail_text);
  parts.contact_roster = opt(mem.contacts_excerpt);
  std::optional<std::string> block;
  if (turn.collaboration_active) {
    block = format_rag_collaboration_orchestration_block(turn.request_id(), turn.admission, turn.plan_reason,
                                                         turn.plan_tasks);
  }
  parts.collaboration_block = opt(block);
  parts.pending_plan_notice = opt(plan_note);
  if (task_card_included) parts.task_card = turn.task_card->section;
  if (choice_note) parts.choice_reply_rule = kChoiceOnlyNote;
  parts.turn_context = request_sections;
  parts.current_time = out.guardrail_text;
  const std::string context = prompt_assembly::assemble_rag_session_user_context(parts);
  out.user_message_text = compose_user_message_text(context, r.question, r.user_message_sent_at);
}

}  // namespace

std::vector<std::string> tool_names_of(const tools_config::ToolDefinitions& tools) {
  std::vector<std::string> names;
  names.reserve(tools.size());
  for (const auto& t : tools) names.push_back(t.function.name);
  return names;
}

bool has_tool(const tools_config::ToolDefinitions& tools, std::string_view name) {
  return std::any_of(tools.begin(), tools.end(), [&](const auto& t) { return t.function.name == name; });
}

tools_config::ToolDefinitions strip_choice_only_tools(tools_config::ToolDefinitions tools) {
  std::erase_if(tools, [](const auto& t) {
    return std::find(std::begin(kChoiceOnlyStrippedTools), std::end(kChoiceOnlyStrippedTools), t.function.name) !=
           std::end(kChoiceOnlyStrippedTools);
  });
  return tools;
}

Result<TurnPrompt> build_turn_prompt(TurnState& turn) {
  const auto& app = turn.app();
  const auto hooks = turn_hooks::slots();
  TurnPrompt out;
  if (auto seed = doc_store::hooks().seed_skills) seed(app);
  const auto role = prompt::get_role_def(app, turn.effective_role_id);
  std::optional<std::string_view> style_id;
  if (role && role->style_id) style_id = *role->style_id;
  out.style = style_config::resolve_style(style_id);

  out.memory = build_memory_context(app, turn.request_id(), turn.request.question, turn.request.current_session_id,
                                    turn.task_card);
  resolve_role_and_skills(turn, out, hooks);
  resolve_tools(turn, out, hooks);
  record_prompt_built(turn, out);
  if (turn.collaboration_active) KYV_TRY_VOID(run_collaboration_coordination(turn));
  adjust_tools_for_collaboration(turn, out.tools);

  std::tie(out.guardrail_text, out.guardrail_hash) = system_prompt_builder::build_guardrail_section();
  build_layers(turn, out);
  build_user_message(turn, out);
  return out;
}

}  // namespace kyv::vector_store
