#include <gtest/gtest.h>

#include "app_config/path_scope.h"
#include "support/temp_env.h"

namespace kyv::app_config {
namespace {

namespace fs = std::filesystem;
using Reach = RuntimePathScope::Reach;

TEST(RuntimePathScopeTest, GrowsOnlyWithWhatTheUserHandedOver) {
  testing::TempEnv env;
  const fs::path docs = env.root() / "Documents";
  testing::write_file(docs / "loose.md", "x");
  testing::write_file(docs / "project" / "a" / "b" / "deep.md", "x");
  testing::write_file(docs / "project" / ".secret" / "key", "x");
  testing::write_file(docs / "project" / ".env", "x");
  testing::write_file(docs / "single" / "picked.md", "x");
  testing::write_file(docs / "single" / "sibling.md", "x");
  testing::write_file(docs / "stars" / "a*.md", "x");
  testing::write_file(docs / "stars" / "ab.md", "x");
  testing::write_file(docs / "flat" / "one.md", "x");
  testing::write_file(docs / "flat" / "sub" / "two.md", "x");

  RuntimePathScope scope;
  EXPECT_FALSE(check_scoped_path(scope, (docs / "loose.md").string()).has_value());

  scope.allow(docs / "project", Reach::Everything);
  scope.allow(docs / "single" / "picked.md", Reach::Itself);
  scope.allow(docs / "stars" / "a*.md", Reach::Itself);
  scope.allow(docs / "flat", Reach::DirectEntries);

  struct Case { fs::path path; bool admitted; };
  const Case cases[] = {
      {docs / "project", true},
      {docs / "project" / "a" / "b" / "deep.md", true},
      {docs / "PROJECT" / "A" / "b" / "deep.md", true},  // ASCII case does not matter
      {docs / "project" / ".env", false},                // hidden names stay out
      {docs / "project" / ".secret" / "key", false},
      {docs / "single" / "picked.md", true},
      {docs / "single" / "sibling.md", false},
      {docs / "stars" / "a*.md", true},
      {docs / "stars" / "ab.md", false},  // "*" of a picked name is no wildcard
      {docs / "flat" / "one.md", true},
      {docs / "flat" / "sub" / "two.md", false},
      {docs / "loose.md", false},
  };
  for (const auto& c : cases) {
    auto r = check_scoped_path(scope, c.path.string());
    EXPECT_EQ(r.has_value(), c.admitted) << c.path;
    if (!c.admitted && !r) {
      EXPECT_EQ(r.error(), "forbidden path: " + c.path.string());
    }
  }
}

TEST(RuntimePathScopeTest, ArgumentFormsAndRefusals) {
  testing::TempEnv env;
  const fs::path dir = env.root() / "dropped";
  testing::write_file(dir / "note.md", "x");
  testing::write_file(env.root() / "outside.md", "x");
  RuntimePathScope scope;
  scope.allow(dir, Reach::Everything);

  EXPECT_TRUE(check_scoped_path(scope, "file://" + (dir / "note.md").string()).has_value());
  EXPECT_TRUE(check_scoped_path(scope, "file://localhost" + (dir / "note.md").string()).has_value());
  EXPECT_EQ(check_scoped_path(scope, "https://example.com/x").error(), "URL is not a valid path");
  EXPECT_EQ(check_scoped_path(scope, "file://server/share/x").error(), "URL is not a valid path");
  EXPECT_EQ(check_scoped_path(scope, (dir / ".." / "outside.md").string()).error(),
            "cannot traverse directory, rewrite the path without the use of `../`");
  EXPECT_TRUE(check_scoped_path(scope, "note.md", dir).has_value());

  // A link inside the admitted folder that leads outside is judged by its target.
  fs::create_symlink(env.root() / "outside.md", dir / "link.md");
  EXPECT_FALSE(check_scoped_path(scope, (dir / "link.md").string()).has_value());
  // A folder dropped through a link admits its real location too.
  fs::create_directory_symlink(dir, env.root() / "alias");
  RuntimePathScope via_link;
  via_link.allow(env.root() / "alias", Reach::Everything);
  EXPECT_TRUE(check_scoped_path(via_link, (dir / "note.md").string()).has_value());
}

}  // namespace
}  // namespace kyv::app_config
