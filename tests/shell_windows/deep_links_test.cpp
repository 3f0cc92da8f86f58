#include <gtest/gtest.h>

#include "fixture.h"
#include "shell_windows/deep_links.h"

namespace kyv::shell_windows {
namespace {

using testing_support::ShellFixture;
using Events = std::vector<std::pair<std::string, Json>>;

TEST(ExtractPrefixedDeepLinkUrl, TextJsonStringsAndLists) {
  const std::string_view invite = "kyveditor://kxserver/invite";
  struct Case {
    std::string payload;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"  kyveditor://kxserver/invite?code=1  ", "kyveditor://kxserver/invite?code=1"},
      {R"("kyveditor://kxserver/invite/x")", "kyveditor://kxserver/invite/x"},
      {R"([1, "https://x", "kyveditor://kxserver/invite#a", "kyveditor://kxserver/invite#b"])",
       "kyveditor://kxserver/invite#a"},
      {R"(["kyveditor://feishu-callback"])", std::nullopt},
      {R"({"url":"kyveditor://kxserver/invite"})", std::nullopt},
      {"KYVEDITOR://kxserver/invite", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_prefixed_deep_link_url(c.payload, invite), c.url) << c.payload;
}

using DeepLinks = ShellFixture;

TEST_F(DeepLinks, PayloadsAreRoutedByPrefix) {
  struct Case {
    std::string payload;
    Events events;
  };
  const Case cases[] = {
      {R"(["kyveditor://feishu-callback?code=9"])", {{"feishu-callback", "kyveditor://feishu-callback?code=9"}}},
      {" kyveditor://kxserver/content-invite/abc ",
       {{"kxserver-invite-deeplink", "kyveditor://kxserver/content-invite/abc"}}},
      {R"(["kyveditor://kxserver/open-doc?id=1"])",
       {{"kxserver-invite-deeplink", "kyveditor://kxserver/open-doc?id=1"}}},
      {"kyveditor://somewhere-else", {}},
  };
  for (const auto& c : cases) {
    handle_deep_link_payload(shell, states, c.payload);
    EXPECT_EQ(take_events(), c.events) << c.payload;
  }
  // Only the latest link waits for the front end, and only once.
  EXPECT_EQ(invoke("take_pending_kxserver_invite").value, "kyveditor://kxserver/open-doc?id=1");
  EXPECT_EQ(invoke("take_pending_kxserver_invite").value, nullptr);
}

TEST_F(DeepLinks, OpenedUrlsQueueDocumentsAndForwardLinks) {
  handle_opened_urls(shell, states,
                     {"file:///home/u/Notes%20A.MARKDOWN", "file://localhost/tmp/b.txt", "file:///tmp/.md",
                      "file://server/share/c.md", "https://example.com/d.md", "kyveditor://feishu-callback?x=1",
                      "file:///tmp/e.pdf"});
  EXPECT_EQ(take_events(), (Events{{"feishu-callback", "kyveditor://feishu-callback?x=1"},
                                   {"open-file-requested", nullptr}}));
  EXPECT_EQ(invoke("get_pending_open_file_paths").value,
            Json::array({"/home/u/Notes A.MARKDOWN", "/tmp/b.txt", "server/share/c.md"}));
  EXPECT_EQ(invoke("get_pending_open_file_paths").value, Json::array());

  handle_opened_urls(shell, states, {"file:///tmp/e.pdf"});
  EXPECT_TRUE(take_events().empty());
}

TEST_F(DeepLinks, SecondLaunchQueuesItsArgumentsAndRaisesMain) {
  ASSERT_TRUE(shell.create_window({.label = "main"}));
  ASSERT_TRUE(shell.hide_window("main"));
  take_events();

  handle_second_instance(shell, states, {" /tmp/a.md ", "kyveditor://kxserver/invite?1", "/tmp/c.pdf"});
  handle_second_instance(shell, states, {"file://file:///tmp/b.TXT", "kyveditor://kxserver/invite?2", "md"});
  handle_second_instance(shell, states, {});
  EXPECT_EQ(take_events(), (Events{{"kxserver-invite-deeplink", "kyveditor://kxserver/invite?1"},
                                   {"open-file-requested", nullptr},
                                   {"kxserver-invite-deeplink", "kyveditor://kxserver/invite?2"},
                                   {"open-file-requested", nullptr},
                                   {"open-file-requested", nullptr}}));
  EXPECT_EQ(invoke("get_pending_open_file_paths").value, Json::array({"/tmp/a.md", "/tmp/b.TXT", "md"}));
  EXPECT_EQ(invoke("take_pending_kxserver_invite").value, "kyveditor://kxserver/invite?2");
  auto main = shell.window("main");
  EXPECT_TRUE(main->shown && main->focused);

  // A link of no known kind is never taken for a document path.
  handle_second_instance(shell, states, {"kyveditor://other/a.md"});
  EXPECT_EQ(invoke("get_pending_open_file_paths").value, Json::array());
}

}  // namespace
}  // namespace kyv::shell_windows
