#include <gtest/gtest.h>

#include "app_config/config.h"
#include "app_config/context.h"

namespace kyv::app_config {
namespace {

TEST(AppConfigTest, BuiltInValues) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.product_name, "KYVEditor2");
  EXPECT_EQ(package_identity().name, c.product_name);
  EXPECT_EQ(package_identity().package_name, "kyveditor2");
  EXPECT_TRUE(c.identifier.starts_with("com.kyveditor2.")) << c.identifier;
  EXPECT_GT(c.identifier.size(), std::string("com.kyveditor2.").size());

  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.window("settings"), nullptr);
  const WindowSettings* main = c.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->inner_size.width, 1200.0);
  EXPECT_EQ(main->inner_size.height, 800.0);
  EXPECT_EQ(main->min_inner_size->width, 800.0);
  EXPECT_EQ(main->min_inner_size->height, 600.0);
  EXPECT_FALSE(main->decorations);
  EXPECT_TRUE(main->transparent);
  EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable && main->closable);

  EXPECT_EQ(c.plugins.size(), 2u);
  EXPECT_EQ(c.plugins["deep-link"]["desktop"]["schemes"], Json::array({"kyveditor"}));
  EXPECT_TRUE(c.plugins["updater"]["endpoints"][0].get<std::string>().ends_with("/latest.json"));
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_EQ(c.security.asset_protocol_scope, std::vector<std::string>{"**"});
}

TEST(AppConfigTest, ContextHoldsTheBuiltParts) {
  const ApplicationContext context = build_application_context();
  EXPECT_EQ(context.config, &app_config());
  EXPECT_EQ(context.package, &package_identity());
  EXPECT_EQ(context.authority->table().allowed.size(), command_authority().table().allowed.size());
  EXPECT_FALSE(context.assets->files.entries.empty());
}

TEST(AppConfigTest, SemanticVersions) {
  EXPECT_EQ(package_identity().version, (SemVer{0, 5, 18, "", ""}));
  EXPECT_EQ(package_identity().version.to_string(), "0.5.18");
  EXPECT_EQ(parse_semver("1.2.3-rc.1+build.5").value(), (SemVer{1, 2, 3, "rc.1", "build.5"}));
  for (const char* bad : {"1.2", "1.2.x", "01.2.3", "1.2.3-", "", "1..3"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kyv::app_config
