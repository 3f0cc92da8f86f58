// Public interface of the tool catalogue module.
#pragma once

#include "tools_config/catalogue.h"
#include "tools_config/listing.h"
#include "tools_config/plugin_tools.h"
#include "tools_config/runnable.h"
#include "tools_config/schema.h"
#include "tools_config/selection.h"
#include "tools_config/surface_meta.h"
#include "tools_config/tool_ids.h"
