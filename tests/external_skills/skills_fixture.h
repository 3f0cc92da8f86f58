// The external skill commands and GET /api/skills over the loopback IPC
// transport, with the shell's data directory in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include "commands/router.h"
#include "core/managed_state.h"
#include "external_skills/external_skills.h"
#include "platform/headless_shell.h"
#include "support/loopback_ipc.h"
#include "support/temp_env.h"

namespace kyv::external_skills {

class SkillsOverLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    register_commands(router);
    register_routes(loopback.server(), app);
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { loopback.stop(); }

  std::filesystem::path data() const { return env.root() / "shell-data"; }
  std::filesystem::path document_path() const { return data() / "external_skills.json"; }
  std::string document() const { return kyv::testing::read_file(document_path()); }
  Json value(const std::string& command, const std::string& payload = "{}") {
    return loopback.value(command, payload);
  }
  std::string error(const std::string& command, const std::string& payload = "{}") {
    const Json answer = loopback.answer(command, payload);
    EXPECT_EQ(answer.value("ok", Json()), false) << answer.dump();
    return answer.value("error", Json("")).get<std::string>();
  }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root() / "shell-data"};
  ManagedStates states;
  doc_store::AppHandle app{&shell, &states};
  commands::Router router{&shell, &states};
  kyv::testing::LoopbackIpc loopback{router, shell};
};

}  // namespace kyv::external_skills
