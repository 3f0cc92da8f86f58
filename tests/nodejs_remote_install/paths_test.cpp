// The managed Node.js layout and the PATH a child gets for it.
#include "nodejs_remote_install/nodejs_remote_install.h"

#include <gtest/gtest.h>

#include "platform/headless_shell.h"
#include "support/temp_env.h"

namespace kyv::nodejs_remote_install {
namespace {

namespace fs = std::filesystem;

TEST(ManagedNodePaths, ProgramsExistOnlyWhenInstalled) {
  testing::TempEnv env;
  platform::HeadlessShell shell(env.root() / "data");
  const fs::path base = env.root() / "data" / "kyv-cli" / "host-tools" / "nodejs";
  EXPECT_EQ(kyv_nodejs_base_dir(shell), base);
  EXPECT_EQ(resolve_node_command_path(shell, "npx"), std::nullopt);

  testing::write_file(base / "current" / "bin" / "npm", "");
  EXPECT_EQ(resolve_node_command_path(shell, "npm"), base / "current" / "bin" / "npm");
  EXPECT_EQ(resolve_node_command_path(shell, "node"), std::nullopt);
  EXPECT_EQ(resolve_node_command_path(shell, "yarn"), std::nullopt);

  process::SpawnOptions options;
  options.set_env("PATH", "/from/spec");
  env.set("PATH", "/usr/bin:/bin");
  inject_nodejs_env(options, shell);
  EXPECT_EQ(options.env_value("PATH"), (base / "current" / "bin").string() + ":/usr/bin:/bin");
}

TEST(ManagedNodePaths, PathWithNodejs) {
  testing::TempEnv env;
  struct Case {
    std::optional<std::string> own;
    std::string expected;
  } cases[] = {
      {"/usr/bin:/bin", "/n/bin:/usr/bin:/bin"},
      {std::nullopt, "/n/bin"},
      {"", "/n/bin"},
      {"/bad\xff", "/n/bin"},
  };
  for (const auto& c : cases) {
    env.set("PATH", c.own);
    EXPECT_EQ(build_path_with_nodejs("/n/bin"), c.expected);
  }
}

TEST(ManagedNodePaths, NothingChangesWithoutTheBinFolder) {
  testing::TempEnv env;
  platform::HeadlessShell shell(env.root() / "data");
  process::SpawnOptions options;
  inject_nodejs_env(options, shell);
  EXPECT_TRUE(options.env.empty());
}

}  // namespace
}  // namespace kyv::nodejs_remote_install
