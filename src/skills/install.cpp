#include "ai_client/hooks.h"
#include "doc_store/hooks.h"
#include "prompt/hooks.h"
#include "skills/diagram_references.h"
#include "skills/shared_sections.h"
#include "skills/skills.h"

namespace kyv::skills {

void install_hooks() {
  doc_store::update_hooks([](doc_store::Hooks& h) {
    // The seed check's outcome is ignored by every caller.
    h.seed_skills = [](const doc_store::AppHandle& app) { (void)seed_if_missing(app); };
  });
  prompt::update_hooks([](prompt::Hooks& h) {
    h.get_skill_text = [](const prompt::Hooks::App& app, std::string_view id) { return get_skill_text(app, id); };
    h.built_in_shared_prompt_text = [](std::string_view id) -> std::optional<std::string> {
      if (auto text = built_in_shared_prompt_text(id)) return std::string(*text);
      return std::nullopt;
    };
    h.get_shared_prompt_sections_for_tool_names_with_layer = get_shared_prompt_sections_for_tool_names_with_layer;
    h.writer_mermaid_extended_reference = writer_mermaid_extended_reference;
  });
  ai_client::hooks::set_mermaid_editor_reference(mermaid_editor_ai_extended_reference);
  ai_client::hooks::set_excalidraw_editor_reference(excalidraw_editor_ai_extended_reference);
}

}  // namespace kyv::skills
