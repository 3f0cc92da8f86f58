#include "ai_config/model_listing.h"

#include <algorithm>

#include <fmt/format.h>

#include "ai_config/normalize.h"
#include "ai_config/routes.h"
#include "core/http.h"
#include "core/log.h"
#include "core/utf8.h"

namespace kyv::ai_config {
namespace {

struct ModelItem {
  std::string id;
};
KYV_RECORD(ModelItem, KYV_FIELD(id, "id"));

struct ModelsListResponse {
  std::vector<ModelItem> data;
};
KYV_RECORD(ModelsListResponse, KYV_FIELD(data, "data"));

struct PaidModelApiItem : PaidModelDetails {
  std::string id;
  std::optional<std::string> name;
};
KYV_RECORD(PaidModelApiItem, KYV_FIELD(id, "id"), KYV_FIELD(name, "name"), KYV_FIELD(type, "type"),
           KYV_FIELD(context_window, "context_window"), KYV_FIELD(dimensions, "dimensions"),
           KYV_FIELD(description, "description"), KYV_FIELD(voices, "voices"),
           KYV_FIELD(response_formats, "response_formats"));

struct PaidModelsApiData {
  std::vector<PaidModelApiItem> models;
};
KYV_RECORD(PaidModelsApiData, KYV_FIELD(models, "models"));

struct PaidModelsApiResponse {
  PaidModelsApiData data;
};
KYV_RECORD(PaidModelsApiResponse, KYV_FIELD(data, "data"));

struct BillingStatusUsageApiItem {
  uint64_t total_tokens = 0;
  uint64_t remaining_tokens = 0;
  double total_cost = 0;
  double remaining_cost = 0;
};
KYV_RECORD(BillingStatusUsageApiItem, KYV_FIELD(total_tokens, "total_tokens"),
           KYV_FIELD(remaining_tokens, "remaining_tokens"), KYV_FIELD(total_cost, "total_cost"),
           KYV_FIELD(remaining_cost, "remaining_cost"));

struct BillingStatusApiData {
  BillingStatusUsageApiItem usage;
};
KYV_RECORD(BillingStatusApiData, KYV_FIELD(usage, "usage"));

struct BillingStatusApiResponse {
  BillingStatusApiData data;
};
KYV_RECORD(BillingStatusApiResponse, KYV_FIELD(data, "data"));

http::Request listing_get(std::string url, const std::optional<std::string>& bearer) {
  http::Request r;
  r.method = "GET";
  r.url = std::move(url);
  if (bearer) r.headers.emplace_back("Authorization", "Bearer " + *bearer);
  r.connect_timeout = kModelConnectTimeout;
  r.overall_timeout = kModelListingTimeout;
  return r;
}

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(const http::Response& response) {
  std::string_view reason = http::canonical_reason(response.status);
  if (reason.empty()) reason = response.reason;
  if (reason.empty()) return std::to_string(response.status);
  return fmt::format("{} {}", response.status, reason);
}

void trace(const std::string& text) { log::raw("TRACE: " + text); }

std::optional<BillingInfo> fetch_billing(const std::string& url, const std::string& token) {
  trace(fmt::format("requesting billing {}", url));
  auto response = http::send(listing_get(url, token));
  if (!response) {
    trace(fmt::format("billing request failed: {}", response.error()));
    return std::nullopt;
  }
  trace(fmt::format("billing response status={}", status_text(*response)));
  if (!response->success()) {
    trace(fmt::format("billing status not success: {}", status_text(*response)));
    return std::nullopt;
  }
  auto parsed = decode::decode_text<BillingStatusApiResponse>(response->body);
  if (!parsed) {
    trace(fmt::format("billing parse failed: {}", parsed.error()));
    return std::nullopt;
  }
  const auto& u = parsed->data.usage;
  return BillingInfo{u.total_tokens, u.remaining_tokens, u.total_cost, u.remaining_cost};
}

}  // namespace

Result<std::vector<std::string>> ai_list_models(const std::string& base_url, const std::string& api_key) {
  std::string base = trim_base_url(base_url);
  if (base.empty()) return fail("Base URL 不能为空");
  if (!has_http_scheme(base)) return fail("Base URL 必须以 http:// 或 https:// 开头");
  if (contains_whitespace(base)) return fail("Base URL 包含空白字符");
  std::string key(utf8::trim(api_key));
  auto response = http::send(listing_get(base + "/models", key.empty() ? std::nullopt : std::optional(key)));
  if (!response) return fail(fmt::format("查询模型失败: {}", response.error()));
  if (!response->success()) return fail(fmt::format("查询模型失败: HTTP {}", status_text(*response)));
  auto parsed = decode::decode_text<ModelsListResponse>(response->body);
  if (!parsed) return fail(fmt::format("解析模型列表失败: {}", parsed.error()));
  std::vector<std::string> ids;
  for (const auto& item : parsed->data) {
    std::string id(utf8::trim(item.id));
    if (!id.empty()) ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<PaidModelsResponse> query_paid_models(const std::string& service_url, const std::string& token) {
  trace(fmt::format("query_paid_models invoked with service_url={}", service_url));
  std::string key(utf8::trim(token));
  if (key.empty()) return fail("API Token 不能为空");
  std::string base = trim_base_url(service_url);
  if (base.empty()) return fail("服务地址不能为空");
  if (!has_http_scheme(base)) return fail("服务地址必须以 http:// 或 https:// 开头");

  std::string models_url = base + "/v1/models";
  std::string billing_url = base + "/api/v1/billing/status";
  trace(fmt::format("requesting models {}", models_url));
  trace(fmt::format("using API token (length {} chars)", utf8::char_count(key)));
  auto response = http::send(listing_get(models_url, key));
  if (!response) return fail(fmt::format("连接付费模型服务失败: {}", response.error()));
  trace(fmt::format("models response status={}", status_text(*response)));
  if (!response->success()) return fail(fmt::format("查询模型失败: HTTP {}", status_text(*response)));
  auto parsed = decode::decode_text<PaidModelsApiResponse>(response->body);
  if (!parsed) return fail(fmt::format("解析模型列表失败: {}", parsed.error()));

  std::vector<PaidModel> models;
  for (auto& item : parsed->data.models) {
    std::string name = item.name ? *item.name : item.id;
    models.push_back(
        PaidModel{std::move(static_cast<PaidModelDetails&>(item)), std::move(item.id), std::move(name)});
  }
  std::stable_sort(models.begin(), models.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  models.erase(std::unique(models.begin(), models.end(), [](const auto& a, const auto& b) { return a.id == b.id; }),
               models.end());
  return PaidModelsResponse{std::move(models), fetch_billing(billing_url, key)};
}

}  // namespace kyv::ai_config
