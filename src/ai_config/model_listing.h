// What an endpoint or a paid model service offers, asked while the user fills
// in the settings page. Neither operation reads or changes the stored
// configuration; each call uses its own HTTP request with an overall
// deadline of 30 seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::ai_config {

inline constexpr std::chrono::milliseconds kModelListingTimeout{30'000};

// What the service says of a model besides its id and name; the service's
// item and the listed model carry the same.
struct PaidModelDetails {
  std::string type;
  std::optional<uint64_t> context_window;
  std::optional<uint64_t> dimensions;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> voices;
  std::optional<std::vector<std::string>> response_formats;

  bool operator==(const PaidModelDetails&) const = default;
};

struct PaidModel : PaidModelDetails {
  std::string id;
  std::string name;

  bool operator==(const PaidModel&) const = default;
};
KYV_RECORD(PaidModel, KYV_FIELD(id, "id"), KYV_FIELD(name, "name"), KYV_FIELD(type, "type"),
           KYV_FIELD(context_window, "contextWindow"), KYV_FIELD(dimensions, "dimensions"),
           KYV_FIELD(description, "description"), KYV_FIELD(voices, "voices"),
           KYV_FIELD(response_formats, "responseFormats"));

struct BillingInfo {
  uint64_t total_tokens = 0;
  uint64_t remaining_tokens = 0;
  double total_cost = 0;
  double remaining_cost = 0;

  bool operator==(const BillingInfo&) const = default;
};
KYV_RECORD(BillingInfo, KYV_FIELD(total_tokens, "totalTokens"), KYV_FIELD(remaining_tokens, "remainingTokens"),
           KYV_FIELD(total_cost, "totalCost"), KYV_FIELD(remaining_cost, "remainingCost"));

struct PaidModelsResponse {
  std::vector<PaidModel> models;  // sorted by id, first of each id kept
  std::optional<BillingInfo> usage;  // null when the billing request failed in any way
};
KYV_RECORD(PaidModelsResponse, KYV_FIELD(models, "models"), KYV_FIELD(usage, "usage"));

// The model identifiers of an OpenAI-compatible endpoint (GET {base}/models),
// trimmed, sorted by byte value, without empties and duplicates. The bearer
// header is sent only for a non-blank key.
Result<std::vector<std::string>> ai_list_models(const std::string& base_url, const std::string& api_key);

// The catalogue of a paid model service ({base}/v1/models) and, when its
// billing status ({base}/api/v1/billing/status) can be read, the usage.
Result<PaidModelsResponse> query_paid_models(const std::string& service_url, const std::string& token);

}  // namespace kyv::ai_config
