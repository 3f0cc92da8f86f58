#include "tool_runtime/token_meter.h"

#include "ai_client/token_estimate.h"

namespace kyv::tool_runtime {

std::uint64_t AiClientEstimator::measure_text(std::string_view text) const {
  return ai_client::estimate_text_tokens(text);
}

std::uint64_t AiClientEstimator::measure_messages(const Json& messages) const {
  return ai_client::estimate_messages_input_tokens(messages);
}

}  // namespace kyv::tool_runtime
