#include "agent/runtime_events.h"

namespace kyv::agent::runtime_events {

void append_tool_call_requested(const doc_store::AppHandle&, std::string_view, std::string_view, std::uint32_t,
                                std::string_view, std::string_view, Json) {}

void append_tool_policy_decided(const doc_store::AppHandle&, std::string_view, std::string_view, std::uint32_t,
                                std::string_view, std::string_view, std::string_view, std::string_view,
                                std::optional<std::string_view>) {}

void append_tool_call_completed(const doc_store::AppHandle&, std::string_view, std::string_view, std::uint32_t,
                                std::string_view, std::string_view, std::string_view, std::uint64_t) {}

}  // namespace kyv::agent::runtime_events
