#include "prompt/prompt_assembly.h"

#include <fmt/format.h>

#include <initializer_list>

#include "ai_client/request.h"
#include "core/utf8.h"
#include "prompt/agent_time.h"

namespace kyv::prompt_assembly {
namespace {

std::string join_sections(std::initializer_list<std::optional<std::string_view>> sections) {
  std::string out;
  for (const auto& section : sections) {
    if (!section) continue;
    const std::string_view text = utf8::trim(*section);
    if (text.empty()) continue;
    if (!utf8::trim(out).empty()) out += "\n\n";
    out += text;
  }
  return out;
}

}  // namespace

std::string assemble_rag_static_system(const RagStaticSystemParts& p) {
  return join_sections({p.relative_date_rule, p.media_rule, p.style, p.skills, p.plan_roles});
}

std::string assemble_rag_session_user_context(const RagUserContextParts& p) {
  return join_sections({p.channel_stamp, p.outbound_thread_guidance, p.entity_fact_pack, p.ontology_block,
                        p.session_memo, p.profile_section, p.person_roster, p.person_detail, p.contact_roster,
                        p.collaboration_block, p.pending_plan_notice, p.task_card, p.choice_reply_rule,
                        p.turn_context, p.current_time});
}

std::vector<std::string> chat_transcript_lines(const std::vector<chat_store::ChatMessage>& messages) {
  constexpr size_t kMaxChars = 2000;
  std::vector<std::string> lines;
  lines.reserve(messages.size());
  for (const auto& m : messages) {
    const std::string text = ai_client::sanitize_chat_placeholders_for_model(utf8::prefix_chars(m.content, kMaxChars));
    const char* speaker = m.role == "user" ? "用户" : "助手";
    const std::string sent = agent::time::format_sent_at_line_from_iso_or_ms(m.created_at).value_or("");
    lines.push_back(fmt::format("{}{}: {}", sent, speaker, text));
  }
  return lines;
}

}  // namespace kyv::prompt_assembly
