// The argument frame shared by every command: where a key's value comes from
// and the texts of the argument errors.
//
// Typed reads (`Args::get<T>`) and the table-driven reads of commands without
// a handler go through the same steps, so an argument error reads the same
// before and after a command's owner is built.
#pragma once

#include <string>
#include <string_view>

#include "commands/command.h"
#include "commands/command_table.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::commands {

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
// "command {command} missing required key {key}"
std::string missing_key_detail(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_detail(std::string_view command, std::string_view key);
// "command {} is not available in this build"
std::string not_available_text(std::string_view command);
// "Command {} not found"
std::string not_found_text(std::string_view command);

// What the payload holds under one key.
enum class Lookup { Bytes, Absent, Null, Present };
struct Member {
  Lookup lookup;
  const Json* value;  // set when Present or Null
};
// Looks a key up exactly (no aliases). A payload that is not an object has no
// members.
Member payload_member(const Call& call, std::string_view key);

// Checks one JSON value against a table type; the failure is the bare detail
// ("invalid type: …, expected …", "invalid value: …, expected …").
// Records are checked only for their outer shape (an object or an array):
// their fields belong to the owning module.
Result<void> check_value(const Json& value, const ArgType& type);

// Reads every argument of the command in order, as its handler will; the
// first failure is the full "invalid args" text.
Result<void> check_args(const CommandSpec& spec, const Call& call);

}  // namespace kyv::commands
