// Condensing long intermediate output (a large tool result, research notes)
// into a short summary with the chat model.
#pragma once

#include <string>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::commands {
class Router;
}

namespace kyv::agent {

// Only this many characters of the content reach the model.
inline constexpr std::size_t kCompressMaxInputChars = 6000;

// The model's summary, trimmed; "" for blank content, without asking the
// model. A failed model call gives its error text unchanged.
Result<std::string> agent_compress_context(const doc_store::AppHandle& app, std::string content);

// Installs the handler of "agent_compress_context".
void register_compress_context_command(commands::Router& router);

}  // namespace kyv::agent
