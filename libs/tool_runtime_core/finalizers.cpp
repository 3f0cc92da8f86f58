#include "tool_runtime_core/finalizers.h"

namespace kyv::tool_runtime_core::finalizers {

FinalizerSet finalizers_for(std::string_view role, bool with_step_reader) {
  FinalizerSet set;
  if (role == "writer") {
    set = {"Fw", "Fk"};
  } else if (role == "governance") {
    set = {"Fm", "Fd", "Fk", "Im"};
  } else if (role == "summarizer") {
    // Nothing left to call: the summary is the answer.
  } else if (role == "assistant") {
    set = {"Im", "If"};
  } else {
    set = {"Im"};  // researcher and every other role
  }
  if (with_step_reader) set.insert("Px");
  return set;
}

}  // namespace kyv::tool_runtime_core::finalizers
