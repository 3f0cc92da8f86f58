// The command boundary: how the front end's named commands reach their
// handlers, how handlers read their arguments and how they answer.
//
// A module that owns commands provides `register_commands(Router&)` and sets a
// handler for each of its names. Every name exists in the generated command
// table (mode, owner, ordered argument keys and types); a name without a handler
// reads its arguments through the frame, then rejects with
// "command {} is not available in this build".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/managed_state.h"
#include "core/result.h"

namespace kyv::platform {
class Shell;
}

namespace kyv::commands {

// The arguments of one call: normally a JSON value (an object keyed by
// argument name), or raw bytes when the front end sent a byte buffer.
struct Bytes {
  std::string data;
};
using Payload = std::variant<Json, Bytes>;

// One invoke as the router hands it to a handler.
struct Call {
  std::string command;
  Payload payload = Json::object();
  std::string window = "main";         // label of the calling window
  platform::Shell* shell = nullptr;     // never null in the running program
  ManagedStates* states = nullptr;      // never null in the running program
};

// The answer of one call: a value, or a rejection value (a JSON string for
// every rejection of the frame and the handlers).
struct Answer {
  bool ok = true;
  Json value;
};

// A handler reads its arguments (see args.h), calls its operation and returns
// the value or the failure text.
using Handler = std::function<Result<Json>(Call&)>;

enum class Mode { Sync, Async };

}  // namespace kyv::commands
