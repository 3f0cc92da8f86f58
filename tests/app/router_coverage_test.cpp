// Which front-end commands the running program still cannot answer: the
// router built exactly as start-up builds it, with the states it registers.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "commands/command_table.h"
#include "commands/router.h"
#include "platform/headless_shell.h"
#include "support/temp_env.h"

namespace kyv::app {
namespace {

using commands::ArgKind;
using commands::ArgType;

// A value every argument of the table accepts, so a placeholder gets past
// argument reading and gives its own answer.
Json sample_of(ArgKind kind) {
  switch (kind) {
    case ArgKind::String:
    case ArgKind::Enum: return "x";
    case ArgKind::Bool: return true;
    case ArgKind::F32:
    case ArgKind::F64: return 1.5;
    case ArgKind::Json:
    case ArgKind::Record:
    case ArgKind::Map: return Json::object();
    case ArgKind::List: return Json::array();
    default: return 1;
  }
}

Json sample_of(const ArgType& type) {
  if (type.kind == ArgKind::List) return Json::array({sample_of(type.element)});
  if (type.kind == ArgKind::Map) return Json{{"k", sample_of(type.element)}};
  return sample_of(type.kind);
}

TEST(StartupRouter, OnlyUnbuiltSubsystemsAnswerNotAvailable) {
  testing::TempEnv env;
  platform::HeadlessShell shell;
  App app(shell);
  register_states(app);
  build_router(app);
  commands::Router& router = *app.router;

  // Only commands without a handler are invoked: handlers would act on the
  // machine (open URLs, write autostart entries, end the process).
  std::vector<std::string> answering;
  for (const commands::CommandSpec& spec : commands::command_table()) {
    if (router.has_handler(spec.name)) continue;
    Json payload = Json::object();
    for (const commands::ArgSpec& arg : spec.args) payload[std::string(arg.key)] = sample_of(arg.type);
    commands::Call call;
    call.command = std::string(spec.name);
    call.payload = std::move(payload);
    commands::Answer answer = router.invoke_here(std::move(call));
    EXPECT_FALSE(answer.ok) << spec.name;
    if (answer.value == Json(fmt::format("command {} is not available in this build", spec.name))) {
      answering.emplace_back(spec.name);
    } else {
      ADD_FAILURE() << spec.name << " has no handler but answers " << answer.value.dump();
    }
  }
  EXPECT_EQ(answering, router.unavailable_commands());
  std::printf("commands not available in this build: %zu of %zu\n", answering.size(),
              commands::command_table().size());

  // Subsystems whose every command is built.
  // One finished subsystem a line, so that branches finishing different ones merge.
  const std::set<uint16_t> finished = {
      4, 5, 6, 7, 8, 9,
      11,
      12,
      13,
      14,
      15,
      24,
      27,
      37,
      38,
  };
  std::vector<std::string> shell_left;
  for (const std::string& name : answering) {
    const commands::CommandSpec* spec = commands::find_command(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_FALSE(finished.contains(spec->owner)) << name << " of subsystem " << spec->owner << " has no handler";
    if (spec->owner == 1) shell_left.push_back(name);
  }
  // The shell's own commands that wait for a subsystem not built yet.
  EXPECT_EQ(shell_left, std::vector<std::string>{});
}

}  // namespace
}  // namespace kyv::app
