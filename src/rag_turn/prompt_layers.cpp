#include "rag_turn/prompt_layers.h"

#include <fmt/format.h>

#include "chat_store/chat_store.h"
#include "core/log.h"
#include "core/utf8.h"
#include "prompt/prompt_assembly.h"
#include "prompt/sections.h"
#include "rag_turn/boot_layer.h"

namespace kyv::vector_store {
namespace {

std::string json_list_text(const std::vector<std::string>& items) {
  try {
    return Json(items).dump();
  } catch (const std::exception&) {
    return "[]";
  }
}

std::string assemble(const PromptLayerInputs& in, std::string_view skills) {
  prompt_assembly::RagStaticSystemParts parts;
  if (in.has_images) parts.media_rule = prompt_assembly::kMediaRule;
  parts.style = in.style_text;
  parts.skills = skills;
  if (!utf8::trim(in.plan_roles).empty()) parts.plan_roles = in.plan_roles;
  return prompt_assembly::assemble_rag_static_system(parts);
}

}  // namespace

void record_prompt_assembly_trace(const doc_store::AppHandle& app, const PromptLayers& layers) {
  (void)chat_store::prompt_assembly_trace_insert(app, layers.trace_row);
}

PromptLayers build_prompt_layers(const doc_store::AppHandle& app, const PromptLayerInputs& in,
                                 std::optional<bool> stay) {
  PromptLayers layers;
  layers.boot = assemble(in, in.boot_skills);
  layers.full = assemble(in, in.full_skills);
  const size_t boot_chars = utf8::char_count(layers.boot);
  const size_t full_chars = utf8::char_count(layers.full);
  log::raw(fmt::format("[rag_ask_unified] system_chars boot={} full={} deferred_shared_chars≈{}", boot_chars,
                       full_chars, full_chars > boot_chars ? full_chars - boot_chars : 0));

  layers.stay_on_boot = stay ? *stay : rag_boot_layer::should_stay_on_boot_layer(app, in.has_images);
  if (layers.stay_on_boot) {
    log::raw(fmt::format("[rag_ask_unified] SharedPromptLayer boot-stay={} request_id={}",
                         rag_boot_layer::mode_name(rag_boot_layer::boot_stay_mode_from_env()), in.request_id));
  }
  layers.settled = layers.stay_on_boot ? layers.boot : layers.full;

  chat_store::PromptAssemblyTrace row;
  row.session_id = in.current_session_id.value_or("");
  row.guardrail_version = "1";
  row.guardrail_hash = in.guardrail_hash;
  row.profile_id = in.style.style_id;
  row.profile_version = in.style.version;
  row.profile_hash = in.style.suffix_hash;
  row.enabled_skill_ids = json_list_text(in.skill_ids);
  row.enabled_skill_hashes = json_list_text(in.skill_hashes);
  row.final_prompt_hash = system_prompt_builder::content_hash(layers.settled);
  row.preview = chat_store::prompt_preview(layers.settled);
  layers.trace_row = std::move(row);
  return layers;
}

}  // namespace kyv::vector_store
