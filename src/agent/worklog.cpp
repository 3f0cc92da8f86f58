#include "agent/worklog.h"

namespace kyv::agent::worklog {

Json build_tool_call_detail(std::string_view tool_name, const Json&) {
  return Json{{"tool", std::string(tool_name)}};
}

Result<void> worklog_append(const doc_store::AppHandle&, std::string_view, std::uint32_t, std::string_view,
                            std::string_view, std::optional<std::string>, Json) {
  return fail(std::string(kWorklogUnavailableText));
}

}  // namespace kyv::agent::worklog
