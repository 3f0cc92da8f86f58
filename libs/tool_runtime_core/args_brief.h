// What a session keeps of a call's arguments with its record.
#pragma once

#include <string_view>

#include "core/json.h"

namespace kyv::tool_runtime_core {

// Turns a call's arguments into the brief JSON kept with its record. Shared
// between threads.
class ArgsBriefBuilder {
 public:
  virtual ~ArgsBriefBuilder() = default;
  virtual SortedJson build(std::string_view tool_name, const SortedJson& arguments) const = 0;
};

// Keeps only the tool's name: {"tool": name}, whatever the arguments.
class PassthroughArgsBriefBuilder final : public ArgsBriefBuilder {
 public:
  SortedJson build(std::string_view tool_name, const SortedJson& arguments) const override;
};

}  // namespace kyv::tool_runtime_core
