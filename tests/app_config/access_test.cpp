#include <gtest/gtest.h>

#include <set>

#include "app_config/access.h"
#include "commands/command_table.h"

namespace kyv::app_config {
namespace {

PageOrigin remote(std::string_view address) { return PageOrigin::remote(parse_url(address).value()); }

TEST(WindowFamilyTest, LabelGlobs) {
  struct Case { const char* pattern; const char* label; bool matches; };
  const Case cases[] = {
      {"main", "main", true},           {"main", "main-2", false},        {"main", "Main", false},
      {"doc-*", "doc-12-3", true},      {"doc-*", "doc-", true},          {"doc-*", "Doc-12-3", false},
      {"doc-*", "xdoc-1", false},       {"browser-session-*", "browser-session-imgfb-4", true},
      {"desk-aux-*", "desk-aux-settings", true}, {"a*b*c", "aXbYbc", true}, {"a*b*c", "aXbYb", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowFamily::parse(c.pattern).value().matches(c.label), c.matches) << c.pattern << " " << c.label;
}

TEST(OriginPatternTest, DefaultPortsAndLoopbackPorts) {
  struct Case { const char* pattern; const char* address; bool matches; };
  const Case cases[] = {
      {"https://*/*", "https://example.com/a/b?q=1#frag", true},
      {"https://*/*", "https://example.com", true},
      {"https://*/*", "https://example.com:443/x", true},  // the default port is no port
      {"https://*/*", "https://example.com:8443/", false},
      {"https://*/*", "http://example.com/", false},
      {"http://*/*", "http://localhost:1422/", false},
      {"http://*/*", "http://user:pw@Example.COM/", true},
      {"http://localhost:1422/*", "http://localhost:1422/page", true},
      {"http://localhost:1422/*", "http://127.0.0.1:1422/page", false},
      {"http://localhost:1422/*", "http://localhost:1425/", false},
      {"http://127.0.0.1:1420/*", "http://127.0.0.1:1420", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OriginPattern::parse(c.pattern).value().matches(parse_url(c.address).value()), c.matches)
        << c.pattern << " " << c.address;
  EXPECT_FALSE(parse_url("null").has_value());
  EXPECT_FALSE(parse_url("http://").has_value());
  EXPECT_FALSE(parse_url("http://host:99999/").has_value());
}

TEST(PageOriginTest, LoopbackServerPagesAreLocalDevAddressIsRemote) {
  struct Case { std::optional<std::string_view> origin; bool local; };
  const Case cases[] = {
      {std::nullopt, true},
      {"http://127.0.0.1:5123", true},
      {"http://localhost:5123", true},
      {"kyvapp://localhost", true},
      {"http://localhost:1420", false},  // the front end's development address
      {"http://127.0.0.1:5124", false},
      {"https://127.0.0.1:5123", false},
      {"http://evil.example:5123", false},
      {"null", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_page_origin(c.origin, 5123).kind == PageOrigin::Kind::Local, c.local)
        << c.origin.value_or("<none>");
}

TEST(CommandAccess, GeneratedGrantsCoverExactlyTheRouterCommands) {
  const auto& table = command_authority().table();
  std::set<std::string> router;
  for (const auto& spec : commands::command_table()) router.insert(std::string(spec.name));
  const auto app = expand_permission("__app-acl__:allow-app-commands");
  EXPECT_EQ(std::set<std::string>(app.begin(), app.end()), router);

  std::size_t app_rows = 0, app_records = 0;
  std::map<std::size_t, int> rows_by_size;
  for (const auto& [key, grants] : table.allowed) {
    if (key.starts_with("plugin:")) continue;
    ++app_rows;
    app_records += grants.size();
    ++rows_by_size[grants.size()];
    EXPECT_TRUE(router.count(key)) << key;
  }
  EXPECT_EQ(app_rows, 534u);
  EXPECT_EQ(app_records, 2749u);
  EXPECT_EQ(rows_by_size, (std::map<std::size_t, int>{{5, 527}, {6, 1}, {18, 6}}));
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.application_check);
  for (const auto& name : expand_permission("__app-acl__:allow-mobile-commands"))
    EXPECT_FALSE(table.allowed.count(name)) << name;

  // Record order of the bridge rows: the browsing-session block first, the
  // scraper block last.
  const auto& snapshot = table.allowed.find("browser_session_receive_snapshot")->second;
  EXPECT_EQ(snapshot.front().windows[0].text(), "browser-session-*");
  EXPECT_EQ(snapshot[1].origin->text(), "https://*/*");
  EXPECT_EQ(snapshot.back().windows[0].text(), "rag-*");
  const auto& scraper = table.allowed.find("scraper_receive_result")->second;
  EXPECT_EQ(scraper.back().origin->text(), "http://localhost:1420/*");
}

TEST(CommandAccess, AuthorizeInvokeByWindowAndPage) {
  const auto local = PageOrigin::local();
  struct Case { const char* window; PageOrigin page; const char* command; const char* error; };
  const Case cases[] = {
      {"main", local, "config_get", nullptr},
      {"doc-1-2", local, "config_get", nullptr},
      {"rag-5", local, "config_get", nullptr},
      {"desk-aux-task", local, "config_get", nullptr},
      {"channel-1-1", local, "config_get", nullptr},
      {"main", local, "exit_app", nullptr},
      {"rag-5", local, "scraper_notify_login_done", nullptr},
      {"browser-session-1", local, "config_get", "Command config_get not allowed by ACL"},
      {"main", local, "mobile_runtime_info", "Command mobile_runtime_info not allowed by ACL"},
      {"main", local, "no_such_command", "Command no_such_command not allowed by ACL"},
      {"main-2", local, "document_read", "Command document_read not allowed by ACL"},
      {"settings", local, "document_read", "Command document_read not allowed by ACL"},
      {"main", remote("https://example.com/"), "document_read", "Command document_read not allowed by ACL"},
      {"main", remote("http://localhost:1420/"), "document_read", "Command document_read not allowed by ACL"},
      {"main", PageOrigin::remote(std::nullopt), "document_read", "Command document_read not allowed by ACL"},
      {"browser-session-4", remote("https://news.example/a?b#c"), "browser_session_receive_snapshot", nullptr},
      {"browser-session-4", remote("https://news.example:8443/"), "browser_session_receive_snapshot",
       "Command browser_session_receive_snapshot not allowed by ACL"},
      {"browser-session-4", remote("https://news.example/"), "scraper_receive_result",
       "Command scraper_receive_result not allowed by ACL"},
      {"scraper-1-2", remote("http://localhost:1420/x"), "scraper_login_required", nullptr},
      {"scraper-1-2", remote("http://localhost:1425/x"), "scraper_login_required",
       "Command scraper_login_required not allowed by ACL"},
      {"main", local, "plugin:window|hide", nullptr},
      {"doc-1-2", local, "plugin:window|hide", "Command plugin:window|hide not allowed by ACL"},
      {"scraper-1-2", local, "plugin:event|listen", nullptr},
      {"scraper-1-2", remote("https://x.example/"), "plugin:event|listen",
       "Command plugin:event|listen not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto r = authorize_invoke(c.window, c.page, c.command);
    if (c.error == nullptr)
      EXPECT_TRUE(r.has_value()) << c.window << " " << c.command << ": " << r.error();
    else
      EXPECT_EQ(r.has_value() ? std::string("<allowed>") : r.error(), c.error) << c.window << " " << c.command;
  }
}

TEST(CommandAccess, MatchingGrantsAreCarriedAndNotFoundNeedsATableGap) {
  const auto exit = command_authority().authorize("exit_app", "main", "main", PageOrigin::local());
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->size(), 2u);  // two "main" records
  const auto bridge = command_authority().authorize("browser_session_receive_snapshot", "browser-session-1", "",
                                                    remote("http://localhost:1422/"));
  ASSERT_TRUE(bridge.has_value());
  ASSERT_EQ(bridge->size(), 1u);
  EXPECT_EQ((*bridge)[0].origin->text(), "http://localhost:1422/*");

  // A granted name the router does not know: the authority's table plus a row.
  CommandAccessTable table = build_command_access_table();
  table.allowed["ghost_command"] = table.allowed.at("config_get");
  CommandAuthority authority(std::move(table));
  EXPECT_EQ(authorize_invoke(authority, "main", PageOrigin::local(), "ghost_command").error(),
            "Command ghost_command not found");
  EXPECT_EQ(authorize_invoke(authority, "browser-session-1", PageOrigin::local(), "ghost_command").error(),
            "Command ghost_command not allowed by ACL");
}

}  // namespace
}  // namespace kyv::app_config
