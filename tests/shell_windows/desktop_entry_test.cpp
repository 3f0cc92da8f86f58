#include <gtest/gtest.h>

#include "shell_windows/desktop_entry.h"

namespace kyv::shell_windows {
namespace {

TEST(DesktopEntry, ProgramPathIsOneQuotedArgument) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/kyveditor", R"(Exec="/usr/bin/kyveditor" %u)"},
      // Quoting, then the string-value escape: a backslash is written four times.
      {"/opt/my app/$x`\"\\%", R"(Exec="/opt/my app/\\$x\\`\\"\\\\%%" %u)"},
  };
  for (const auto& c : cases) {
    auto text = desktop_entry_text("KYVEditor2\nX=1", c.path);
    EXPECT_NE(text.find(std::string(c.exec) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=KYVEditor2 X=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MimeType=x-scheme-handler/kyveditor;\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace kyv::shell_windows
