#include "doc_store/hooks.h"
#include "prompt/hooks.h"
#include "skills/skills.h"

namespace kyv::skills {

void install_hooks() {
  doc_store::update_hooks([](doc_store::Hooks& h) {
    // The seed check's outcome is ignored by every caller.
    h.seed_skills = [](const doc_store::AppHandle& app) { (void)seed_if_missing(app); };
  });
  prompt::update_hooks([](prompt::Hooks& h) {
    h.get_skill_text = [](const prompt::Hooks::App& app, std::string_view id) { return get_skill_text(app, id); };
  });
}

}  // namespace kyv::skills
