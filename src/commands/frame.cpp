#include "commands/frame.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/decode.h"
#include "core/json_parse.h"

namespace kyv::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::string not_available_text(std::string_view command) {
  return fmt::format("command {} is not available in this build", command);
}

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

Member payload_member(const Call& call, std::string_view key) {
  const Json* payload = std::get_if<Json>(&call.payload);
  if (payload == nullptr) return {Lookup::Bytes, nullptr};
  if (!payload->is_object()) return {Lookup::Absent, nullptr};
  auto it = payload->find(key);
  if (it == payload->end()) return {Lookup::Absent, nullptr};
  if (it->is_null()) return {Lookup::Null, &*it};
  return {Lookup::Present, &*it};
}

namespace {

using decode::invalid_type;

// The scalar kinds read exactly as the typed decoder reads their C++ types.
template <class T>
Result<void> read_as(const Json& value) {
  T out{};
  return decode::decode_into(value, out);
}

// A single value of a non-container kind (also the element of a container).
Result<void> check_single(const Json& value, ArgKind kind, std::string_view name) {
  switch (kind) {
    case ArgKind::String: return read_as<std::string>(value);
    case ArgKind::Bool: return read_as<bool>(value);
    case ArgKind::U8: return read_as<uint8_t>(value);
    case ArgKind::U16: return read_as<uint16_t>(value);
    case ArgKind::U32: return read_as<uint32_t>(value);
    case ArgKind::U64: return read_as<uint64_t>(value);
    case ArgKind::Usize: return read_as<decode::Usize>(value);
    case ArgKind::I32: return read_as<int32_t>(value);
    case ArgKind::I64: return read_as<int64_t>(value);
    case ArgKind::F32: return read_as<float>(value);
    case ArgKind::F64: return read_as<double>(value);
    case ArgKind::Json: return ok();
    case ArgKind::Record:
      // The fields belong to the owner; here only the shape is known.
      if (!value.is_object() && !value.is_array()) {
        return fail(invalid_type(value, fmt::format("struct {}", name)));
      }
      return ok();
    case ArgKind::Enum:
      // The variant names belong to the owner; here only the shape is known.
      if (!value.is_string()) return fail(invalid_type(value, fmt::format("enum {}", name)));
      return ok();
    case ArgKind::List:
    case ArgKind::Map:
      break;
  }
  return ok();
}

}  // namespace

Result<void> check_value(const Json& value, const ArgType& type) {
  if (type.kind == ArgKind::List) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    for (const Json& element : value) {
      KYV_TRY_VOID(check_single(element, type.element, type.name));
    }
    return ok();
  }
  if (type.kind == ArgKind::Map) {
    if (!value.is_object()) return fail(invalid_type(value, "a map"));
    for (const auto& [key, element] : value.items()) {
      if (is_json_mark_key(key)) continue;  // the parser's duplicate-key marks are no members
      KYV_TRY_VOID(check_single(element, type.element, type.name));
    }
    return ok();
  }
  return check_single(value, type.kind, type.name);
}

Result<void> check_args(const CommandSpec& spec, const Call& call) {
  for (const ArgSpec& arg : spec.args) {
    Member member = payload_member(call, arg.key);
    switch (member.lookup) {
      case Lookup::Bytes:
        return fail(invalid_args(arg.key, spec.name, bytes_payload_detail(spec.name, arg.key)));
      case Lookup::Absent:
        if (arg.optional) continue;
        return fail(invalid_args(arg.key, spec.name, missing_key_detail(spec.name, arg.key)));
      case Lookup::Null:
        if (arg.optional) continue;
        // A required plain JSON value takes null as the value it is.
        if (arg.type.kind == ArgKind::Json) continue;
        break;
      case Lookup::Present:
        break;
    }
    auto checked = check_value(*member.value, arg.type);
    if (!checked) return fail(invalid_args(arg.key, spec.name, checked.error()));
  }
  return ok();
}

}  // namespace kyv::commands
