// A fresh shell data directory per test, the application handle over it, and
// helpers to write and read the role files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/managed_state.h"
#include "doc_store/app_db.h"
#include "platform/headless_shell.h"
#include "role_config/hooks.h"
#include "support/temp_env.h"

namespace kyv::role_config::testing {

class RoleFilesTest : public ::testing::Test {
 protected:
  ~RoleFilesTest() override { update_hooks([](Hooks& h) { h = Hooks{}; }); }

  std::filesystem::path data_dir() const { return env.root() / "shell-data"; }
  void write(const std::string& relative, const std::string& text) {
    kyv::testing::write_file(data_dir() / relative, text);
  }
  std::string read(const std::string& relative) const { return kyv::testing::read_file(data_dir() / relative); }
  bool exists(const std::string& relative) const { return std::filesystem::exists(data_dir() / relative); }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root() / "shell-data"};
  ManagedStates states;
  doc_store::AppHandle app{&shell, &states};
};

}  // namespace kyv::role_config::testing
