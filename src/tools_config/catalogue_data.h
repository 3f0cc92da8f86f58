// The catalogue's data file, compiled in (see embed_catalogue.cmake).
#pragma once

#include <string_view>

namespace kyv::tools_config::detail {

// Text of catalogue.json: {"entries": [...76 entries in catalogue order...],
// "builtOnDemand": {...the plan tools that are not catalogue entries...}}.
extern const std::string_view kCatalogueJson;

}  // namespace kyv::tools_config::detail
