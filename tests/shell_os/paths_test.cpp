#include <gtest/gtest.h>

#include <filesystem>

#include "platform/headless_shell.h"
#include "shell_os/bundled_resources.h"
#include "shell_os/capability_paths.h"
#include "support/temp_env.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
namespace paths = capabilities::paths;

class CapabilityPathsTest : public ::testing::Test {
 protected:
  testing::TempEnv env;
  fs::path data = env.root() / "platform-data";
  platform::HeadlessShell shell{data};
};

TEST_F(CapabilityPathsTest, EnsureCreatesTheTreeAndNothingElse) {
  ASSERT_TRUE(paths::ensure_capability_dirs(shell));
  for (const char* dir : {"capabilities/host_tools", "capabilities/llm_tools", "plugins/inbox", "plugins/staging",
                          "plugins/config", "plugins/data"}) {
    EXPECT_TRUE(fs::is_directory(data / dir)) << dir;
  }
  EXPECT_FALSE(fs::exists(data / "plugins" / "audit"));
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "plugins"), fs::directory_iterator()), 4);
  // The library's data-folder override does not move this tree.
  EXPECT_FALSE(fs::exists(env.app_data() / "plugins"));

  testing::write_file(data / "plugins" / "inbox" / "pkg.zip", "zip");
  EXPECT_TRUE(paths::ensure_capability_dirs(shell));
  EXPECT_EQ(testing::read_file(data / "plugins" / "inbox" / "pkg.zip"), "zip");

  EXPECT_EQ(*paths::host_tools_overlay_dir(shell), data / "capabilities" / "host_tools");
  EXPECT_EQ(*paths::plugins_audit_dir(shell), data / "plugins" / "audit");
  EXPECT_EQ(*paths::plugins_role_policies_json(shell), data / "plugins" / "role_policies.json");
}

TEST_F(CapabilityPathsTest, EnsureStopsAtTheFirstFailure) {
  testing::write_file(data / "plugins", "a file where a folder belongs");
  auto made = paths::ensure_capability_dirs(shell);
  ASSERT_FALSE(made);
  EXPECT_FALSE(made.error().empty());
  EXPECT_TRUE(fs::is_directory(data / "capabilities" / "llm_tools"));
}

TEST_F(CapabilityPathsTest, PluginDataDirNames) {
  struct Case {
    const char* id;
    const char* name;
  };
  const Case cases[] = {
      {"weather-Tool-2", "weather-Tool-2"},
      {"com.acme my tool", "com_acme_my_tool"},
      {"../../etc", "______etc"},
      {"插件-x", "__-x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*paths::plugin_data_dir(shell, c.id), data / "plugins" / "data" / c.name) << c.id;
  }
}

TEST(BundledResources, LookupOrder) {
  testing::TempEnv env;
  const fs::path res = env.root() / "install";
  testing::write_file(res / "resources" / "tessdata" / "eng.traineddata", "a");
  testing::write_file(res / "tessdata" / "eng.traineddata", "b");
  testing::write_file(res / "pdfium" / "lib.so", "c");
  testing::write_file(res / "marketplace" / "catalog.json", "{}");

  using bundled_resources::bundled_resource_dir_in;
  using bundled_resources::resolve_bundled_resource_path_in;
  EXPECT_EQ(bundled_resource_dir_in(res, "tessdata"), res / "resources" / "tessdata");
  EXPECT_EQ(bundled_resource_dir_in(res, "pdfium"), res / "pdfium");
  EXPECT_EQ(*resolve_bundled_resource_path_in(res, "tessdata"), res / "resources" / "tessdata");

  // A plain file is a resource path, not a resource folder.
  EXPECT_EQ(*resolve_bundled_resource_path_in(res, "marketplace/catalog.json"), res / "marketplace" / "catalog.json");
  EXPECT_EQ(bundled_resource_dir_in(res, "marketplace/catalog.json"), std::nullopt);

  auto missing = resolve_bundled_resource_path_in(std::nullopt, "marketplace/catalog.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "未找到资源文件: marketplace/catalog.json");
  EXPECT_EQ(bundled_resource_dir_in(std::nullopt, "tessdata"), std::nullopt);
}

}  // namespace
}  // namespace kyv
