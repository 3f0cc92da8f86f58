#include <gtest/gtest.h>

#include "fixture.h"

namespace kyv::shell_windows {
namespace {

using ActiveEditor = testing_support::ShellFixture;

TEST_F(ActiveEditor, PairIsReplacedWholeAndEditsReachOnlyAnOpenWindow) {
  EXPECT_EQ(invoke("get_active_editor_context").value, nullptr);
  EXPECT_EQ(invoke("apply_edit_to_active_window", {{"instructionJson", "{}"}}).value, false);

  ASSERT_TRUE(shell.create_window({.label = "doc-1-0"}));
  ASSERT_TRUE(invoke("set_active_editor_context", {{"windowLabel", "main"}, {"contextJson", "{\"a\":1}"}}).ok);
  ASSERT_TRUE(invoke("set_active_editor_context", {{"windowLabel", "doc-1-0"}, {"contextJson", "not json"}}).ok);
  EXPECT_EQ(invoke("get_active_editor_context").value, Json::array({"doc-1-0", "not json"}));
  take_events();

  EXPECT_EQ(invoke("apply_edit_to_active_window", {{"instructionJson", R"({"op":"insert"})"}}).value, true);
  EXPECT_EQ(take_events(), (std::vector<std::pair<std::string, Json>>{{"apply-edit", R"({"op":"insert"})"}}));

  // The pair outlives its window; edits then go nowhere.
  ASSERT_TRUE(shell.close_window("doc-1-0"));
  EXPECT_EQ(invoke("get_active_editor_context").value, Json::array({"doc-1-0", "not json"}));
  EXPECT_EQ(invoke("apply_edit_to_active_window", {{"instructionJson", "{}"}}).value, false);
  EXPECT_TRUE(take_events().empty());
}

}  // namespace
}  // namespace kyv::shell_windows

namespace kyv::shell_windows {
namespace {

using MainWindowEvents = testing_support::ShellFixture;

TEST_F(MainWindowEvents, ShrunkBelowEightyPixelsIsCentredAndShown) {
  ASSERT_TRUE(shell.create_window({.label = "main", .width = 1200, .height = 800}));
  ASSERT_TRUE(shell.set_window_bounds("main", 10, 10, 80, 600));
  EXPECT_EQ(shell.window("main")->x, 10);  // 80 px is still usable

  ASSERT_TRUE(shell.hide_window("main"));
  ASSERT_TRUE(shell.set_window_bounds("main", 10, 10, 79, 600));
  auto w = *shell.window("main");
  EXPECT_EQ(w.x, (1920 - 79) / 2);
  EXPECT_TRUE(w.shown);
  EXPECT_EQ(w.width, 79);  // the size itself is left alone
}

}  // namespace
}  // namespace kyv::shell_windows
