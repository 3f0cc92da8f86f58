// The prompt-skill module as the rest of the program reaches it: its
// commands, and the hook slots of lower modules that it fills at start-up.
#pragma once

#include "skills/diagram_references.h"
#include "skills/role_skills.h"
#include "skills/shared_sections.h"
#include "skills/store.h"
#include "skills/texts.h"

namespace kyv::commands {
class Router;
}

namespace kyv::skills {

// list_skills, skills_toggle, skills_reorder, save_skill_draft,
// publish_skill, get_skill_content, get_skill_versions, rollback_skill_version.
void register_commands(commands::Router& router);

// The library store's seed slot and the prompt builder's skill and
// shared-section slots.
void install_hooks();

}  // namespace kyv::skills
