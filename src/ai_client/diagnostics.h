// Diagnostic lines of the model client and the readable text of a failed
// embeddings call.
#pragma once

#include <string>
#include <string_view>

namespace kyv::ai_client {

// Writes "[KYV {tag} ts={unix seconds}] {message}" to standard error and
// flushes; write errors are ignored.
void console_diag(std::string_view tag, std::string_view message);

// The text shown for a failed call of the OpenAI-compatible client: gateway
// rate limits and non-standard error bodies get a fixed explanation; any
// other error text is returned as it is.
std::string format_openai_sdk_error(std::string error_text);

}  // namespace kyv::ai_client
