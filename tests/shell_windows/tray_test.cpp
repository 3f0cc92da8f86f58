#include <gtest/gtest.h>

#include "fixture.h"
#include "shell_os/desktop_autostart.h"
#include "shell_windows/tray.h"

namespace kyv::shell_windows {
namespace {

class Tray : public testing_support::ShellFixture {
 protected:
  Tray() {
    (void)states.manage(std::make_shared<desktop_autostart::LaunchAtLoginTrayState>());
    EXPECT_TRUE(shell.create_window({.label = "main", .width = 1200, .height = 800}));
    EXPECT_TRUE(setup_system_tray(shell, states));
  }
  bool checked() {
    const auto tray = shell.tray();
    for (const auto& item : tray->menu) {
      if (item.id == kTrayAutostart) return item.checked;
    }
    return false;
  }
};

TEST_F(Tray, MenuModel) {
  auto tray = shell.tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "KYVEditor2");
  EXPECT_FALSE(tray->menu_on_left_click);
  std::vector<std::tuple<std::string, std::string, bool>> items;
  for (const auto& item : tray->menu) items.emplace_back(item.id, item.label, item.check);
  EXPECT_EQ(items, (std::vector<std::tuple<std::string, std::string, bool>>{
                       {"kyv_tray_show_main", "打开主窗口", false},
                       {"kyv_tray_autostart", "登录时自动启动", true},
                       {"kyv_tray_quit", "退出应用", false}}));
  EXPECT_FALSE(setup_system_tray(shell, states));  // built once
}

TEST_F(Tray, ShowMainRestoresAHiddenMinimisedFullScreenWindow) {
  ASSERT_TRUE(shell.simulate_user_change("main", [](platform::WindowState& w) {
    w.shown = false;
    w.minimized = true;
    w.fullscreen = true;
  }));
  ASSERT_TRUE(shell.click_tray_item(kTrayShowMain));
  auto w = *shell.window("main");
  EXPECT_TRUE(w.shown && w.focused && !w.minimized && !w.fullscreen);
  EXPECT_EQ(w.attention_requests, 1);
}

TEST_F(Tray, AVisibleWindowOffEveryScreenComesBackCentred) {
  ASSERT_TRUE(shell.set_window_bounds("main", 5000, 3000, 1200, 800));
  ASSERT_TRUE(shell.click_tray_item(kTrayShowMain));
  auto w = *shell.window("main");
  EXPECT_EQ(w.x, 360);
  EXPECT_EQ(w.y, 140);
  EXPECT_TRUE(w.focused);
  EXPECT_EQ(w.attention_requests, 0);
}

TEST_F(Tray, LeftPressShowsMainAndRightClickOpensTheMenu) {
  ASSERT_TRUE(shell.hide_window("main"));
  EXPECT_TRUE(shell.click_tray_icon({platform::MouseButton::Right, platform::ButtonState::Up}));
  EXPECT_FALSE(shell.window("main")->shown);
  EXPECT_FALSE(shell.click_tray_icon({platform::MouseButton::Left, platform::ButtonState::Up}));
  EXPECT_FALSE(shell.window("main")->shown);
  EXPECT_FALSE(shell.click_tray_icon({platform::MouseButton::Left, platform::ButtonState::Down}));
  EXPECT_TRUE(shell.window("main")->shown);
}

TEST_F(Tray, AutostartItemTogglesAndFollowsChangesFromElsewhere) {
  EXPECT_FALSE(checked());
  ASSERT_TRUE(shell.click_tray_item(kTrayAutostart));
  EXPECT_EQ(desktop_autostart::query_launch_at_login_enabled(), true);
  EXPECT_TRUE(checked());
  ASSERT_TRUE(desktop_autostart::apply_launch_at_login(&states, false));
  EXPECT_FALSE(checked());
}

TEST_F(Tray, QuitExitsWithZero) {
  ASSERT_TRUE(shell.click_tray_item(kTrayQuit));
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST(WindowOnMonitor, EdgesTouchingDoNotCount) {
  platform::HeadlessShell shell;
  ASSERT_TRUE(shell.create_window({.label = "w", .width = 100, .height = 100}));
  struct Case {
    double x, y;
    bool on;
  };
  const Case cases[] = {{-100, 0, false}, {-99, 0, true}, {1920, 0, false}, {0, 1080, false}, {0, -99, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(shell.set_window_position("w", c.x, c.y));
    EXPECT_EQ(is_window_intersecting_any_monitor(shell, "w"), c.on) << c.x << "," << c.y;
  }
  shell.set_monitors({});
  EXPECT_FALSE(is_window_intersecting_any_monitor(shell, "w"));
}

}  // namespace
}  // namespace kyv::shell_windows
