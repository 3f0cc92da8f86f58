#include "platform/headless_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app_config/config.h"
#include "platform/paths.h"
#include "support/temp_env.h"

namespace kyv::platform {
namespace {

TEST(HeadlessShellWindows, RegistryFollowsShowHideFocusClose) {
  HeadlessShell shell;
  ASSERT_TRUE(shell.create_window({.label = "main", .title = "Main"}));
  ASSERT_TRUE(shell.create_window({.label = "rag-1", .visible = false}));

  auto main = shell.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->page, "index.html");
  EXPECT_TRUE(main->shown);
  EXPECT_TRUE(main->focused);
  EXPECT_FALSE(shell.window("rag-1")->shown);
  EXPECT_FALSE(shell.window("rag-1")->focused);

  // A hidden window does not take the focus away.
  ASSERT_TRUE(shell.focus_window("rag-1"));
  EXPECT_TRUE(shell.window("main")->focused);

  ASSERT_TRUE(shell.show_window("rag-1"));
  ASSERT_TRUE(shell.focus_window("rag-1"));
  EXPECT_TRUE(shell.window("rag-1")->focused);
  EXPECT_FALSE(shell.window("main")->focused);

  ASSERT_TRUE(shell.hide_window("rag-1"));
  EXPECT_FALSE(shell.window("rag-1")->shown);
  EXPECT_FALSE(shell.window("rag-1")->focused);

  ASSERT_TRUE(shell.set_window_bounds("main", 10, 20, 300, 200));
  EXPECT_EQ(shell.window("main")->width, 300);
  EXPECT_EQ(shell.window("main")->y, 20);

  ASSERT_TRUE(shell.close_window("rag-1"));
  EXPECT_FALSE(shell.window("rag-1"));
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
}

TEST(HeadlessShellWindows, RejectsDuplicateEmptyAndUnknownLabels) {
  HeadlessShell shell;
  ASSERT_TRUE(shell.create_window({.label = "main"}));
  EXPECT_EQ(shell.create_window({.label = "main"}).error(),
            "a window with label 'main' already exists");
  EXPECT_FALSE(shell.create_window({.label = ""}));

  using Op = std::function<Result<void>(HeadlessShell&)>;
  std::vector<Op> ops = {
      [](HeadlessShell& s) { return s.show_window("nope"); },
      [](HeadlessShell& s) { return s.hide_window("nope"); },
      [](HeadlessShell& s) { return s.focus_window("nope"); },
      [](HeadlessShell& s) { return s.close_window("nope"); },
      [](HeadlessShell& s) { return s.set_window_bounds("nope", 0, 0, 1, 1); },
  };
  for (auto& op : ops) EXPECT_EQ(op(shell).error(), "window not found: nope");
}

TEST(HeadlessShellEvents, FanOutToEverySubscriberUntilUnsubscribed) {
  HeadlessShell shell;
  std::vector<std::string> a, b;
  auto ida = shell.subscribe([&](const Event& e) { a.push_back(e.name + e.payload.dump()); });
  shell.subscribe([&](const Event& e) { b.push_back(e.name); });

  shell.emit("tasks-changed", Json{{"n", 1}});
  shell.unsubscribe(ida);
  shell.emit("profile-updated", nullptr);

  EXPECT_EQ(a, (std::vector<std::string>{"tasks-changed{\"n\":1}"}));
  EXPECT_EQ(b, (std::vector<std::string>{"tasks-changed", "profile-updated"}));
}

TEST(HeadlessShellEvents, SubscriberMayUnsubscribeAndEmitFromItsCallback) {
  HeadlessShell shell;
  int calls = 0;
  uint64_t id = 0;
  id = shell.subscribe([&](const Event& e) {
    ++calls;
    shell.unsubscribe(id);
    if (e.name == "first") shell.emit("second", nullptr);
  });
  shell.emit("first", nullptr);
  shell.emit("third", nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(HeadlessShellExit, FirstRequestWinsAndWakesTheWaiter) {
  HeadlessShell shell;
  std::atomic<int> got{-1};
  std::thread waiter([&] { got = shell.wait_for_exit(); });
  shell.request_exit(0);
  shell.request_exit(3);
  waiter.join();
  EXPECT_EQ(got, 0);
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST(HeadlessShellPaths, DataDirFollowsXdgRules) {
  testing::TempEnv env;
  const std::string& id = app_config::identifier();

  env.set("XDG_DATA_HOME", (env.root() / "xdg").string());
  EXPECT_EQ(HeadlessShell().app_local_data_dir(), env.root() / "xdg" / id);

  // Unset or relative XDG_DATA_HOME falls back to ~/.local/share.
  for (auto value : {std::optional<std::string>(), std::optional<std::string>("relative/dir")}) {
    env.set("XDG_DATA_HOME", value);
    EXPECT_EQ(HeadlessShell().app_local_data_dir(), env.home() / ".local" / "share" / id);
  }

  EXPECT_EQ(HeadlessShell("/explicit").app_local_data_dir(), "/explicit");
}

}  // namespace
}  // namespace kyv::platform
