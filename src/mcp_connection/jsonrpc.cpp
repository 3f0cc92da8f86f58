#include "mcp_connection/jsonrpc.h"

#include <fmt/format.h>

#include <limits>

#include "core/json_parse.h"
#include "mcp_connection/texts.h"

namespace kyv::mcp_connection {
namespace {

// Strict writing: a string that is not UTF-8 fails instead of being repaired.
std::string dump_strict(const SortedJson& value) { return value.dump(-1, ' ', false); }

// The member, when it occurs exactly once; none when missing or repeated
// (a repeated member fails the form like a missing one).
const Json* member(const Json& object, std::string_view key, bool& repeated) {
  auto it = object.find(std::string(key));
  if (it == object.end()) return nullptr;
  if (const Json* dups = duplicate_keys_of(object)) {
    for (const Json& name : *dups)
      if (name.is_string() && name.get_ref<const std::string&>() == key) {
        repeated = true;
        return nullptr;
      }
  }
  return &*it;
}

std::optional<std::uint64_t> read_id(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::int64_t> read_code(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

Json plain(const Json& value) {
  Json copy = value;
  strip_json_marks(copy);
  return copy;
}

struct Common {
  std::string jsonrpc;
  std::uint64_t id = 0;
};

std::optional<Common> read_common(const Json& object, bool& repeated) {
  const Json* jsonrpc = member(object, "jsonrpc", repeated);
  const Json* id = member(object, "id", repeated);
  if (!jsonrpc || !jsonrpc->is_string()) return std::nullopt;
  auto number = read_id(id);
  if (!number) return std::nullopt;
  return Common{jsonrpc->get<std::string>(), *number};
}

std::optional<JsonRpcSuccessResponse> read_success(const Json& object) {
  bool repeated = false;
  auto common = read_common(object, repeated);
  const Json* result = member(object, "result", repeated);
  if (repeated || !common || !result) return std::nullopt;
  return JsonRpcSuccessResponse{std::move(common->jsonrpc), common->id, plain(*result)};
}

std::optional<JsonRpcError> read_error_object(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  bool repeated = false;
  auto code = read_code(member(value, "code", repeated));
  const Json* message = member(value, "message", repeated);
  const Json* data = member(value, "data", repeated);
  if (repeated || !code || !message || !message->is_string()) return std::nullopt;
  JsonRpcError error{*code, message->get<std::string>(), std::nullopt};
  if (data && !data->is_null()) error.data = plain(*data);
  return error;
}

std::optional<JsonRpcErrorResponse> read_error(const Json& object) {
  bool repeated = false;
  auto common = read_common(object, repeated);
  const Json* error = member(object, "error", repeated);
  if (repeated || !common || !error) return std::nullopt;
  auto body = read_error_object(*error);
  if (!body) return std::nullopt;
  return JsonRpcErrorResponse{std::move(common->jsonrpc), common->id, std::move(*body)};
}

}  // namespace

namespace {

// `"jsonrpc":"2.0"` and the rest of a message after it, `id` left out when none.
Result<std::string> write_message(std::string_view jsonrpc, std::optional<std::uint64_t> id, std::string_view method,
                                  const std::optional<Json>& params) {
  try {
    std::string text = R"({"jsonrpc":)" + dump_strict(SortedJson(std::string(jsonrpc)));
    if (id) text += R"(,"id":)" + std::to_string(*id);
    text += R"(,"method":)" + dump_strict(SortedJson(std::string(method)));
    if (params) {
      Json plain_params = *params;
      strip_json_marks(plain_params);
      text += R"(,"params":)" + dump_strict(to_sorted(plain_params));
    }
    text += "}";
    return text;
  } catch (const std::exception& e) {
    return fail(texts::serialize_failed(e.what()));
  }
}

}  // namespace

Result<std::string> write_request(const JsonRpcRequest& request) {
  return write_message(request.jsonrpc, request.id, request.method, request.params);
}

Result<std::string> write_notification(std::string_view method, const std::optional<Json>& params) {
  return write_message("2.0", std::nullopt, method, params);
}

Result<JsonRpcResponse> response_from_value(const Json& value) {
  if (value.is_object()) {
    if (auto success = read_success(value)) return JsonRpcResponse(std::move(*success));
    if (auto error = read_error(value)) return JsonRpcResponse(std::move(*error));
  }
  return fail(std::string(kNoReplyForm));
}

Result<JsonRpcResponse> parse_response(std::string_view text) {
  KYV_TRY(Json value, parse_json(text));
  return response_from_value(value);
}

Result<Json> response_outcome(const JsonRpcResponse& response, std::uint64_t request_id) {
  if (const auto* success = std::get_if<JsonRpcSuccessResponse>(&response)) {
    if (success->id != request_id)
      return fail(texts::id_mismatch(request_id, success->id));
    return success->result;
  }
  const auto& error = std::get<JsonRpcErrorResponse>(response).error;
  return fail(texts::mcp_error(error.code, error.message));
}

}  // namespace kyv::mcp_connection
