#include "shell_os/desktop_autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app_config/config.h"
#include "commands/router.h"
#include "shell_os/commands.h"
#include "support/temp_env.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_os::register_commands(router);
    tray->set_checked = [this](bool checked) { tray_marks.push_back(checked); };
    ASSERT_TRUE(states.manage(tray));
  }

  commands::Answer invoke(const std::string& name, Json args = Json::object()) {
    commands::Call call;
    call.command = name;
    call.payload = std::move(args);
    return router.invoke_here(std::move(call));
  }

  testing::TempEnv env;
  fs::path entry = env.root() / "xdg-config" / "autostart" / (app_config::identifier() + ".desktop");
  ManagedStates states;
  commands::Router router{nullptr, &states};
  std::shared_ptr<desktop_autostart::LaunchAtLoginTrayState> tray =
      std::make_shared<desktop_autostart::LaunchAtLoginTrayState>();
  std::vector<bool> tray_marks;
};

TEST_F(AutostartTest, OnAndOffThroughTheCommands) {
  EXPECT_EQ(desktop_autostart::autostart_entry_path(), entry);
  EXPECT_EQ(invoke("get_launch_at_login_enabled").value, Json(false));

  auto answer = invoke("set_launch_at_login_enabled", {{"enabled", true}});
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(answer.value.is_null());
  ASSERT_TRUE(fs::exists(entry));
  std::string text = testing::read_file(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  EXPECT_NE(text.find("\nExec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(invoke("get_launch_at_login_enabled").value, Json(true));
  // Setting it again is harmless.
  EXPECT_TRUE(invoke("set_launch_at_login_enabled", {{"enabled", true}}).ok);

  EXPECT_TRUE(invoke("set_launch_at_login_enabled", {{"enabled", false}}).ok);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(invoke("get_launch_at_login_enabled").value, Json(false));
  EXPECT_TRUE(invoke("set_launch_at_login_enabled", {{"enabled", false}}).ok);
  EXPECT_EQ(tray_marks, (std::vector<bool>{true, true, false, false}));

  answer = invoke("set_launch_at_login_enabled", {{"enabled", "yes"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid args `enabled`")) << answer.value;
}

TEST_F(AutostartTest, EntrySwitchedOffByTheDesktopCountsAsOff) {
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    testing::write_file(entry, std::string("[Desktop Entry]\nType=Application\nExec=x\n") + off + "\n");
    EXPECT_EQ(invoke("get_launch_at_login_enabled").value, Json(false)) << off;
  }
  // The same key in another group does not count.
  testing::write_file(entry, "[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n");
  EXPECT_EQ(invoke("get_launch_at_login_enabled").value, Json(true));
}

TEST_F(AutostartTest, WriteFailureRejectsAndLeavesTheTrayAlone) {
  // The autostart folder's place is taken by a file.
  testing::write_file(env.root() / "xdg-config" / "autostart", "not a folder");
  auto answer = invoke("set_launch_at_login_enabled", {{"enabled", true}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("write autostart entry " + entry.string() + ": "))
      << answer.value;
  EXPECT_TRUE(tray_marks.empty());
  EXPECT_FALSE(invoke("get_launch_at_login_enabled").ok);
}

}  // namespace
}  // namespace kyv
