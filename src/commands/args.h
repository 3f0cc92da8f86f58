// Reading a command's arguments from its payload, with the frame's texts:
// "invalid args `{key}` for command `{command}`: {detail}".
//
//   Args args(call);
//   KYV_TRY(auto path, args.get<std::string>("path"));
//   KYV_TRY(auto limit, args.get<std::optional<uint32_t>>("limit"));
//
// Keys match exactly (camelCase, no aliases at this level). Optional types are
// none when the key is absent or null; a bytes payload refuses every key.
#pragma once

#include <string>
#include <string_view>

#include "commands/command.h"
#include "core/decode.h"

namespace kyv::commands {

class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}

  template <class T>
  Result<T> get(std::string_view key) const;

  const Call& call() const { return call_; }

 private:
  const Call& call_;
};

}  // namespace kyv::commands

#include "commands/args_impl.h"
