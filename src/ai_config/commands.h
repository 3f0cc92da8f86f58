// The commands of the model configuration: ai_config_get, ai_config_set,
// ai_defaults_get, ai_list_models, ai_list_paid_models, query_paid_models.
// API keys are masked in every answer that carries the configuration.
#pragma once

#include "commands/router.h"

namespace kyv::ai_config {

void register_commands(commands::Router& router);

}  // namespace kyv::ai_config
