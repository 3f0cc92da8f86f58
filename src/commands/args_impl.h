// Template part of args.h: one key read through the frame's steps, the value
// converted by the shared typed decoder.
#pragma once

#include "commands/frame.h"

namespace kyv::commands {

template <class T>
Result<T> Args::get(std::string_view key) const {
  const std::string& command = call_.command;
  Member member = payload_member(call_, key);
  switch (member.lookup) {
    case Lookup::Bytes:
      return fail(invalid_args(key, command, bytes_payload_detail(command, key)));
    case Lookup::Absent:
      if constexpr (decode::is_optional_v<T>) {
        return T{};
      } else {
        return fail(invalid_args(key, command, missing_key_detail(command, key)));
      }
    case Lookup::Null:
      if constexpr (decode::is_optional_v<T>) return T{};
      // A required argument reads null like any other value: refused by
      // every type but a plain JSON value.
      break;
    case Lookup::Present:
      break;
  }
  Result<T> value = decode::decode<T>(*member.value);
  if (!value) return fail(invalid_args(key, command, value.error()));
  return value;
}

}  // namespace kyv::commands
