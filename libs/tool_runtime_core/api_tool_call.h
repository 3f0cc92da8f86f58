// A native tool call as the endpoint returns it.
//
// This is the chat client's own record. It lives here, below the chat client,
// because the turn runtime prechecks native tool calls and must not depend on
// the client.
#pragma once

#include <string>

namespace kyv::ai_client {

// The function part of a native tool call.
struct ApiToolCallFunction {
  std::string name;
  // JSON text; a JSON object once the client has normalised it.
  std::string arguments;

  bool operator==(const ApiToolCallFunction&) const = default;
};

// One finished native tool call, as a response returns it and an assistant
// message carries it back to the endpoint.
struct ApiToolCall {
  std::string id;
  std::string type = "function";
  ApiToolCallFunction function;

  bool operator==(const ApiToolCall&) const = default;
};

}  // namespace kyv::ai_client
