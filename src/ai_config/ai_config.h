// Model endpoint configuration and routing: what other modules may call.
//
//   document.h         the AI configuration document and its records
//   normalize.h        checking and tidying a document
//   store.h            loading, saving, the legacy migration, key masking
//   routes.h           route resolution and model clients
//   limits.h           context windows, answer budgets, tool rounds, cache keys
//   embeddings.h       embeddings through the embedding route
//   model_listing.h    model lists of endpoints and paid services
//   vision_analysis.h  the vision verdict on one image
//   commands.h         the commands of the settings page
#pragma once

#include "ai_config/commands.h"
#include "ai_config/document.h"
#include "ai_config/embeddings.h"
#include "ai_config/limits.h"
#include "ai_config/model_listing.h"
#include "ai_config/normalize.h"
#include "ai_config/routes.h"
#include "ai_config/store.h"
#include "ai_config/vision_analysis.h"
