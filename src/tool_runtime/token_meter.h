// The chat client's request estimate as a turn-runtime estimator: it sizes
// whole conversations for the compression decision, the input-token record
// and the context advisory, weighing characters exactly as the client's own
// request budgets do.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "tool_runtime_core/token_meter.h"

namespace kyv::tool_runtime {

class AiClientEstimator final : public tool_runtime_core::TokenEstimator {
 public:
  // ASCII 1/4, CJK 1/1.65, every other character 1/2.2 of a token.
  std::uint64_t measure_text(std::string_view text) const override;
  // The client's estimate, which also counts image and audio parts.
  std::uint64_t measure_messages(const Json& messages) const override;
};

}  // namespace kyv::tool_runtime
