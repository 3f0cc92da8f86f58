#include "rag_turn/memory_context.h"

#include <fmt/format.h>

#include "chat_store/chat_store.h"
#include "core/decode.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "core/utf8.h"
#include "memory/context_pack.h"
#include "plan_channel_revision/plan_channel_revision.h"
#include "prompt/sections.h"
#include "rag_turn/turn_hooks.h"
#include "rag_turn/turn_request.h"

namespace kyv::vector_store {
namespace {

bool desktop_style_session(const std::optional<std::string>& session_id) {
  const auto trimmed = trimmed_session_id(session_id);
  return trimmed && !plan_channel_revision::channel_session_is_external_transport(*trimmed);
}

// The frequent-contacts excerpt of a desktop-style session and the subject
// hint of its primary principal.
void gather_contacts(const doc_store::AppHandle& app, const std::optional<std::string>& session_id,
                     const turn_hooks::Slots& hooks, MemoryContext& out) {
  if (!desktop_style_session(session_id)) return;
  auto prefs = chat_store::chat_session_prefs_get(app, *trimmed_session_id(session_id));
  if (!prefs || !*prefs) return;
  std::optional<std::string> principal;
  if (auto flags = parse_json((*prefs)->resolved_flags_json); flags && flags->is_object()) {
    auto it = flags->find("primaryPrincipalId");
    if (it != flags->end() && it->is_string()) {
      const std::string_view id = utf8::trim(it->get_ref<const std::string&>());
      if (!id.empty()) principal = std::string(id);
    }
  }
  if (principal && hooks.principal_address_value) {
    auto address = hooks.principal_address_value(app, *principal, "feishu_open_id");
    if (address && *address && !utf8::trim(**address).empty()) {
      out.subject_hint = profile_store::ProfileSubject::peer("feishu", std::string(utf8::trim(**address)));
    }
  }
  const std::string excerpt =
      hooks.build_contact_roster_excerpt ? hooks.build_contact_roster_excerpt(app, kContactRosterBudget, principal) : "";
  if (!utf8::trim(excerpt).empty()) {
    out.contacts_excerpt =
        fmt::format("【常用联系人摘录（按最近活跃排序，仅供分辨称呼与专名）】\n{}", utf8::trim(excerpt));
  }
}

std::string claims_debug(const std::vector<std::string>& claims) {
  std::string out = "[";
  for (size_t i = 0; i < claims.size(); ++i) {
    if (i) out += ", ";
    out += decode::quoted(claims[i]);
  }
  return out + "]";
}

}  // namespace

std::optional<std::string> build_channel_stamp_section(const doc_store::AppHandle& app,
                                                       const std::optional<std::string>& session_id) {
  const auto sid = trimmed_session_id(session_id);
  if (!sid) return std::nullopt;
  auto lookup = turn_hooks::slots().channel_binding_by_session_id;
  if (!lookup) return std::nullopt;
  auto binding = lookup(app, *sid);
  if (!binding || !*binding || !(*binding)->system_stamp) return std::nullopt;
  const std::string_view stamp = utf8::trim(*(*binding)->system_stamp);
  if (stamp.empty()) return std::nullopt;
  return fmt::format("【频道钢印】\n{}\n\n冲突时以系统安全规则为准。", stamp);
}

MemoryContext build_memory_context(const doc_store::AppHandle& app, const std::string& request_id,
                                   const std::string& question, const std::optional<std::string>& session_id,
                                   const std::optional<system_prompt_builder::CurrentTaskCard>& task_card) {
  const auto hooks = turn_hooks::slots();
  MemoryContext out;
  out.channel_stamp = build_channel_stamp_section(app, session_id);
  if (hooks.build_outbound_thread_guidance_section) {
    out.outbound_guidance = hooks.build_outbound_thread_guidance_section(app, session_id);
  }
  gather_contacts(app, session_id, hooks, out);

  out.subject = hooks.resolve_rag_profile_subject ? hooks.resolve_rag_profile_subject(question, session_id)
                                                  : profile_store::ProfileSubject::owner();
  if (out.subject.kind == profile_store::ProfileSubject::Kind::Owner && out.subject_hint) out.subject = *out.subject_hint;
  if (hooks.set_request_profile_subject) out.subject_registration = hooks.set_request_profile_subject(request_id, out.subject);

  out.session_memo = system_prompt_builder::build_session_memo_section(app, session_id);
  std::optional<std::string> task_id, task_text;
  if (task_card) {
    task_id = task_card->task_id;
    task_text = task_card->section;
  }
  out.core = system_prompt_builder::assemble_core_memory(app, session_id, task_id, out.session_memo, task_text,
                                                        out.subject, question);
  if (!out.core.claims.empty()) {
    log::raw(fmt::format("[understanding_inject] profile_included={} understanding_included={} claims={}",
                         out.core.profile_included, out.core.understanding_included, claims_debug(out.core.claims)));
  }

  if (hooks.build_entity_fact_context_pack) {
    auto pack = hooks.build_entity_fact_context_pack(app, question, session_id, kEntityFactBudget);
    if (!pack) {
      log::raw(fmt::format("[entity_fact] build pack failed: {}", pack.error()));
    } else {
      if (pack->entry_count > 0) {
        memory::context_pack::write_context_pack_audit_for_producer(app, trimmed_session_id(session_id),
                                                                    "current_fact_pack", pack->audit);
      }
      if (hooks.format_entity_fact_context_pack) out.entity_facts = hooks.format_entity_fact_context_pack(*pack);
    }
  }

  if (!utf8::trim(question).empty() && hooks.build_ontology_graph_rag_context_block) {
    auto block = hooks.build_ontology_graph_rag_context_block(app, question, session_id);
    if (block) {
      out.ontology_block = *block;
    } else {
      log::raw(fmt::format("[ontology_graph] build context block failed: {}", block.error()));
    }
  }
  return out;
}

}  // namespace kyv::vector_store
