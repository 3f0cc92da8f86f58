// The two layers of a turn's system message: the lean boot layer (skills
// without the deferred shared sections) and the full layer, the decision to
// stay on the boot layer, and the prompt assembly trace row of the turn.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chat_store/chat_store.h"
#include "doc_store/app_db.h"
#include "shell_common/style_config.h"

namespace kyv::vector_store {

struct PromptLayerInputs {
  std::string request_id;
  std::optional<std::string> current_session_id;  // as the request carries it
  bool has_images = false;
  std::string style_text;
  std::string boot_skills;  // with the role's tool-server guidance
  std::string full_skills;
  std::string plan_roles;   // empty unless the role is "assistant"
  style_config::ResolvedStyle style;
  std::vector<std::string> skill_ids;
  std::vector<std::string> skill_hashes;
  std::string guardrail_hash;
};

struct PromptLayers {
  std::string boot;
  std::string full;
  bool stay_on_boot = false;
  bool expansion_pending = false;  // set just before the first model round
  std::string settled;             // boot when staying, else full
  chat_store::PromptAssemblyTrace trace_row;  // of the settled layer
};

// Assembles both layers, prints the size and stay lines, decides the stay
// (`stay` overrides the routed decision, for tests) and fills the trace row.
PromptLayers build_prompt_layers(const doc_store::AppHandle& app, const PromptLayerInputs& inputs,
                                 std::optional<bool> stay = std::nullopt);

// Writes the turn's trace row; a failure is ignored. The turn writes it when
// it ends, on every path, so the database write stays off the way to the
// first model request.
void record_prompt_assembly_trace(const doc_store::AppHandle& app, const PromptLayers& layers);

}  // namespace kyv::vector_store
