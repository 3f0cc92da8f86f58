// Lookup of one member in wire JSON whose shape is not trusted.
#pragma once

#include "core/json.h"

namespace kyv::ai_client {

// The member `key` of an object; nothing when the value is not an object or
// lacks the member.
inline const Json* json_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace kyv::ai_client
