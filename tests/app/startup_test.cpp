#include <gtest/gtest.h>

#include "app/app.h"
#include "shell_windows/pending.h"
#include "platform/headless_shell.h"

namespace kyv::app {
namespace {

TEST(CommandLineDocuments, KeepsMarkdownAndTextPathsInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> kept;
  };
  std::vector<Case> cases = {
      {{"file:///tmp/a.MD", "/tmp/c.pdf", "/tmp/b.txt"}, {"/tmp/a.MD", "/tmp/b.txt"}},
      // No dot: the whole text is the extension.
      {{"md", "txt", "pdf"}, {"md", "txt"}},
      {{"  /x/notes.markdown \n", "file://file:///y/z.Txt"}, {"/x/notes.markdown", "/y/z.Txt"}},
      {{"/dir.md/readme", "/a.md.bak", "", "kyveditor://kxserver/open-doc", "kyveditor://x/a.md"}, {}},
  };
  for (auto& c : cases) EXPECT_EQ(command_line_document_paths(c.args), c.kept);
}

TEST(ManagedStatesDeathTest, SecondRegistrationOfATypeEndsTheProcess) {
  // Other tests of this binary leave run-time threads behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::HeadlessShell shell;
  App app(shell);
  manage_state(app, std::make_shared<shell_windows::PendingOpenFileState>());
  EXPECT_DEATH(manage_state(app, std::make_shared<shell_windows::PendingOpenFileState>()),
               "state for type 'kyv::shell_windows::PendingOpenFileState' is already being managed");
}

}  // namespace
}  // namespace kyv::app
