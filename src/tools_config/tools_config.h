// Public interface of the tool catalogue module.
#pragma once

#include "tools_config/catalogue.h"
#include "tools_config/schema.h"
#include "tools_config/tool_ids.h"
