#include "tool_runtime_core/args_brief.h"

#include <string>

namespace kyv::tool_runtime_core {

SortedJson PassthroughArgsBriefBuilder::build(std::string_view tool_name, const SortedJson&) const {
  SortedJson brief = SortedJson::object();
  brief["tool"] = std::string(tool_name);
  return brief;
}

}  // namespace kyv::tool_runtime_core
