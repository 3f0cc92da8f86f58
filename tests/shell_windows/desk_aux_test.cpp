#include <gtest/gtest.h>

#include "fixture.h"
#include "shell_windows/desk_aux.h"

namespace kyv::shell_windows {
namespace {

using testing_support::ShellFixture;

TEST(CascadePlacement, OffsetsFromMainAndStaysOnTheMonitor) {
  const Rect monitor{0, 0, 1920, 1080};
  struct Case {
    Rect main;
    int32_t aw, ah;
    std::pair<int32_t, int32_t> at;
  };
  const Case cases[] = {
      // Near the centre: down and right.
      {{360, 140, 1200, 800}, 1200, 800, {416, 196}},
      // Top-left corner: left (clamped to the edge), down.
      {{0, 0, 800, 600}, 1200, 800, {0, 56}},
      // Bottom-right: right (pulled back inside), up.
      {{1000, 500, 900, 500}, 1200, 800, {720, 280}},
      // Larger than the monitor: the near edge wins.
      {{1000, 500, 900, 500}, 2500, 1200, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_aux_at_main_cascade(c.main, c.aw, c.ah, monitor), c.at)
        << c.main.x << "," << c.main.y << " " << c.aw << "x" << c.ah;
  }
}

using DeskAux = ShellFixture;

TEST_F(DeskAux, KindsAreExactAndTrimmed) {
  auto unknown = invoke("open_desk_aux_window", {{"kind", " Library "}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "unknown desk aux window kind: Library");

  auto opened = invoke("open_desk_aux_window", {{"kind", "  task "}, {"payloadJson", R"({"t":1})"}});
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.value, "desk-aux-task");
  ASSERT_TRUE(eventually([&] { return shell.window("desk-aux-task").has_value(); }));
  auto window = shell.window("desk-aux-task");
  EXPECT_EQ(window->title, "任务/定时");
  EXPECT_EQ(window->width, 900);
  EXPECT_FALSE(window->decorations);
  EXPECT_TRUE(window->transparent);
  EXPECT_EQ(invoke("get_desk_aux_window_payload", Json::object(), "desk-aux-task").value, R"({"t":1})");
  // The task window has no navigate event.
  for (auto& [name, payload] : take_events()) EXPECT_EQ(name.find("navigate"), std::string::npos) << name;
}

TEST_F(DeskAux, ReuseBringsTheWindowForwardAndNavigates) {
  ASSERT_TRUE(invoke("open_desk_aux_window", {{"kind", "settings"}, {"payloadJson", "first"}}).ok);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return !events.empty();
  }));
  // The new window hears the stored payload once it is built.
  EXPECT_EQ(take_events(), (std::vector<std::pair<std::string, Json>>{{"desk-aux-settings-navigate", "first"}}));

  ASSERT_TRUE(shell.simulate_user_change("desk-aux-settings", [](platform::WindowState& w) {
    w.minimized = true;
    w.shown = false;
  }));
  ASSERT_TRUE(invoke("open_desk_aux_window", {{"kind", "settings"}, {"payloadJson", "second"}}).ok);
  auto w = shell.window("desk-aux-settings");
  EXPECT_TRUE(w->shown && w->focused && !w->minimized);
  EXPECT_EQ(take_events(), (std::vector<std::pair<std::string, Json>>{{"desk-aux-settings-navigate", "second"}}));

  // Without a payload: no event, the stored text stays.
  ASSERT_TRUE(invoke("open_desk_aux_window", {{"kind", "settings"}}).ok);
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(invoke("get_desk_aux_window_payload", Json::object(), "desk-aux-settings").value, "second");
  // The payload outlives the window.
  ASSERT_TRUE(shell.close_window("desk-aux-settings"));
  EXPECT_EQ(invoke("get_desk_aux_window_payload", Json::object(), "desk-aux-settings").value, "second");
}

TEST_F(DeskAux, ARequestDuringTheBuildOnlyStoresItsPayload) {
  auto builds = states.get<DeskAuxWindowBuilds>();
  builds->labels.insert("desk-aux-library-search");  // a build under way
  ASSERT_TRUE(invoke("open_desk_aux_window", {{"kind", "library-search"}, {"payloadJson", "q"}}).ok);
  EXPECT_FALSE(shell.window("desk-aux-library-search"));
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(invoke("get_desk_aux_window_payload", Json::object(), "desk-aux-library-search").value, "q");
}

class LibraryBounds : public ShellFixture {
 protected:
  std::filesystem::path state_file() { return *library_window_state_path(shell); }
  void save_file(const std::string& text) { kyv::testing::write_file(state_file(), text); }
  platform::WindowState open_library() {
    EXPECT_TRUE(invoke("open_desk_aux_window", {{"kind", "library"}}).ok);
    EXPECT_TRUE(eventually([&] {
      auto builds = states.get<DeskAuxWindowBuilds>();
      std::lock_guard lock(builds->mu);
      return shell.window("desk-aux-library") && builds->labels.empty();
    }));
    return *shell.window("desk-aux-library");
  }
};

TEST_F(LibraryBounds, SavedBoundsAreClampedToAMonitor) {
  shell.set_monitors({{0, 0, 2560, 1440, 1.0}});
  EXPECT_EQ(state_file(), env.root() / "platform-data" / "window-state" / "desk-aux-library.json");
  save_file(R"({"version":1,"left":-3000,"top":100,"width":700,"height":400})");
  auto w = open_library();
  EXPECT_EQ(w.x, 0);
  EXPECT_EQ(w.y, 100);
  EXPECT_EQ(w.width, 900);
  EXPECT_EQ(w.height, 480);

  ASSERT_TRUE(shell.close_window("desk-aux-library"));
  save_file(R"({"version":1,"left":2000,"top":900,"width":1000,"height":700})");
  w = open_library();
  EXPECT_EQ(w.x, 1560);
  EXPECT_EQ(w.y, 740);
  EXPECT_EQ(w.width, 1000);
}

TEST_F(LibraryBounds, UnusableSavedBoundsFallBackToTheCascade) {
  ASSERT_TRUE(shell.create_window({.label = "main", .width = 1200, .height = 800}));
  const auto main = *shell.window("main");  // centred on the 1920x1080 monitor
  for (const char* text : {R"({"version":2,"left":5,"top":5,"width":1000,"height":700})",
                           R"({"version":1,"left":5,"top":5,"width":0,"height":700})", "not json"}) {
    save_file(text);
    auto w = open_library();
    EXPECT_EQ(w.x, main.x + 56) << text;
    EXPECT_EQ(w.y, std::min(main.y + 56, 1080.0 - w.height)) << text;
    ASSERT_TRUE(shell.close_window("desk-aux-library"));
  }
}

TEST_F(LibraryBounds, ClosingSavesOnlyUsableBounds) {
  auto w = open_library();
  ASSERT_TRUE(shell.set_window_bounds("desk-aux-library", 100, 50, 1000, 600));
  ASSERT_TRUE(shell.close_window("desk-aux-library"));
  EXPECT_EQ(kyv::testing::read_file(state_file()), R"({"version":1,"left":100,"top":50,"width":1000,"height":600})");

  open_library();
  ASSERT_TRUE(shell.set_window_bounds("desk-aux-library", 0, 0, 800, 600));  // below the minimum
  ASSERT_TRUE(shell.close_window("desk-aux-library"));
  open_library();
  ASSERT_TRUE(shell.simulate_user_change("desk-aux-library", [](platform::WindowState& s) {
    s.maximized = true;
    s.x = 7;
  }));
  ASSERT_TRUE(shell.close_window("desk-aux-library"));
  EXPECT_EQ(kyv::testing::read_file(state_file()), R"({"version":1,"left":100,"top":50,"width":1000,"height":600})");
  (void)w;
}

}  // namespace
}  // namespace kyv::shell_windows
