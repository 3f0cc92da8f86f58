// The JSON-RPC 2.0 messages exchanged with a tool server: the request we
// write, the reply we read back, and the rule that turns a reply into the
// outcome of an exchange. Both transports frame these texts; they add nothing
// and take nothing away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "core/result.h"

namespace kyv::mcp_connection {

struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::uint64_t id = 0;
  std::string method;
  std::optional<Json> params;  // left out of the text when absent
};

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<Json> data;  // absent or null: none
};

struct JsonRpcSuccessResponse {
  std::string jsonrpc;
  std::uint64_t id = 0;
  Json result;  // null is a value
};

struct JsonRpcErrorResponse {
  std::string jsonrpc;
  std::uint64_t id = 0;
  JsonRpcError error;
};

using JsonRpcResponse = std::variant<JsonRpcSuccessResponse, JsonRpcErrorResponse>;

// Description of valid JSON that fits neither reply form.
inline constexpr std::string_view kNoReplyForm = "data did not match any variant of untagged enum JsonRpcResponse";

// One compact text: members jsonrpc, id, method, params; params with the
// members of every object in ascending byte order; only `"`, `\` and control
// characters escaped. Fails with "序列化请求失败: {}" (e.g. invalid UTF-8).
Result<std::string> write_request(const JsonRpcRequest& request);

// A message without id: members jsonrpc, method, params (when present),
// written like a request.
Result<std::string> write_notification(std::string_view method, const std::optional<Json>& params);

// Exactly one JSON value with only white space after it, tried as a success
// reply, then as an error reply. The error is the description only (the
// parser's own, or `kNoReplyForm`); the transport puts it into its text.
Result<JsonRpcResponse> parse_response(std::string_view text);

// The same, for a value already parsed (with the core parser's marks).
Result<JsonRpcResponse> response_from_value(const Json& value);

// A success with `request_id` gives its result; a success with another id is
// "响应 ID 不匹配: 期望 {}, 收到 {}"; an error reply is "MCP 错误 {}: {}"
// whatever its id.
Result<Json> response_outcome(const JsonRpcResponse& response, std::uint64_t request_id);

}  // namespace kyv::mcp_connection
