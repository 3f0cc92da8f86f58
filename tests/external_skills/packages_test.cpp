// Package routines: content hash vectors, the folder scan and search, the
// SKILL.md manifest and folder-name cleaning.
#include <gtest/gtest.h>

#include "external_skills/packages.h"
#include "support/temp_env.h"

namespace kyv::external_skills {
namespace {

namespace fs = std::filesystem;

TEST(ContentHash, Vectors) {
  kyv::testing::TempEnv env;
  const fs::path dir = env.root() / "skill";
  fs::create_directories(dir);
  EXPECT_EQ(*compute_content_hash(dir), "d1fba762150c532c");
  kyv::testing::write_file(dir / ".git" / "HEAD", "ref");
  kyv::testing::write_file(dir / ".hidden", "x");
  EXPECT_EQ(*compute_content_hash(dir), "d1fba762150c532c");
  kyv::testing::write_file(dir / "SKILL.md", "abc");
  EXPECT_EQ(*compute_content_hash(dir), "573755357948e162");
  kyv::testing::write_file(dir / "sub" / "x.txt", "more");
  EXPECT_NE(*compute_content_hash(dir), "573755357948e162");
  EXPECT_FALSE(compute_content_hash(env.root() / "missing"));
}

TEST(SkillFolders, ScanAndSearch) {
  kyv::testing::TempEnv env;
  const fs::path root = env.root() / "x";
  kyv::testing::write_file(root / "SKILL.md", "root is never a skill");
  kyv::testing::write_file(root / "skills" / "a" / "SKILL.md", "a");
  kyv::testing::write_file(root / "skills" / "a" / "sub" / "SKILL.md", "inside a");
  kyv::testing::write_file(root / ".hidden" / "h" / "SKILL.md", "h");
  auto found = scan_skill_dirs(root);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].second, "a");

  EXPECT_EQ(find_skill_dir_in_extracted(root, "a"), root / "skills" / "a");
  EXPECT_EQ(find_skill_dir_in_extracted(root, "h"), root);  // hidden folders are not searched: the root answers
  kyv::testing::write_file(root / "a" / "SKILL.md", "direct");
  EXPECT_EQ(find_skill_dir_in_extracted(root, "a"), root / "a");
  kyv::testing::write_file(root / "1/2/3/4/5/6/deep" / "SKILL.md", "too deep");
  kyv::testing::write_file(root / "1/2/3/4/5/six" / "SKILL.md", "depth six");
  EXPECT_EQ(find_skill_dir_in_extracted(root, "six"), root / "1/2/3/4/5/six");
  EXPECT_EQ(find_skill_dir_in_extracted(root, "deep"), root);
}

TEST(SkillFolders, ManifestAndNames) {
  kyv::testing::TempEnv env;
  const std::pair<std::string, SkillManifest> cases[] = {
      {"---\nname: Writer\ndescription: Helps\n---\nbody", {"Writer", "Helps"}},
      {"---\r\n  name: \"Q\"  \r\nname:\ndescription:x\ndescription: later\n---", {"\"Q\"", "later"}},
      {"no front matter", {"pkg", ""}},
      {"---\nname: never closed", {"pkg", ""}},
      {"---\nname: a --- b", {"a", ""}},
  };
  for (const auto& [text, manifest] : cases) {
    kyv::testing::write_file(env.root() / "pkg" / "SKILL.md", text);
    EXPECT_EQ(parse_skill_manifest(env.root() / "pkg"), manifest) << text;
  }
  EXPECT_FALSE(parse_skill_manifest(env.root() / "none"));

  const std::pair<const char*, const char*> names[] = {
      {"My Skill", "My-Skill"}, {"x y", "x-y"}, {"x.y", "x-y"}, {"技能", ""}, {"--a__b--", "a__b"},
      {"a  b", "a--b"},         {"pdf工具", "pdf"}};
  for (const auto& [in, out] : names) EXPECT_EQ(sanitize_directory_name(in), out) << in;
}

}  // namespace
}  // namespace kyv::external_skills
