// Zip installation of skill packages: extraction of hostile archives, the
// caps, copying without links and the install command over the loopback
// IPC transport.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "commands/router.h"
#include "core/zip_reader.h"
#include "core/managed_state.h"
#include "external_skills/external_skills.h"
#include "external_skills/install.h"
#include "external_skills/packages.h"
#include "platform/headless_shell.h"
#include "support/loopback_ipc.h"
#include "support/temp_env.h"
#include "skills_fixture.h"
#include "zip_fixture.h"

namespace kyv::external_skills {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> every_file(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(it->path());
  return out;
}

TEST(MemberNames, StayBelowTheTop) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a/b.txt", "a/b.txt"},     {"a/../b.txt", "b.txt"}, {"./a/./b", "a/b"},     {"x/", "x"},
      {"../evil.txt", {}},        {"/tmp/x", {}},          {"\\tmp\\x", {}},       {"C:/x", {}},
      {"c:x", {}},                {"a/../../x", {}},       {"a/..", {}},           {"", {}},
      {"..\\x", "..\\x"},  // one odd name on this system, inside the top
      {std::string("a\0/../../x", 10), {}},
  };
  for (const auto& [name, expected] : cases) {
    auto got = contained_member_path(name);
    if (!expected) {
      EXPECT_FALSE(got) << name << " -> " << got->string();
    } else {
      ASSERT_TRUE(got) << name;
      EXPECT_EQ(got->string(), *expected) << name;
    }
  }
}

class Install : public SkillsOverLoopback {
 protected:
  fs::path zip(const std::string& name, const std::vector<Member>& members) {
    fs::path p = env.root() / name;
    write_zip(p, members);
    return p;
  }
  Json install(const fs::path& p) { return loopback.value("install_skill_from_zip", Json{{"zipPath", p.string()}}.dump()); }
  std::string install_error(const std::string& path) {
    return error("install_skill_from_zip", Json{{"zipPath", path}}.dump());
  }
};

TEST_F(Install, OneSkillThenTheSameZipAgain) {
  const std::string skill_md = "---\nname: Writer\ndescription: Helps\n---\nWrite well.";
  auto p = zip("one.zip", {{Member::Dir, "My Skill/", ""}, file("My Skill/SKILL.md", skill_md),
                           file("My Skill/.hidden/x", "kept")});
  Json got = install(p);
  ASSERT_EQ(got.size(), 1u) << got.dump();
  const Json& e = got[0];
  EXPECT_EQ(e["id"], "local:My-Skill");
  EXPECT_EQ(e["name"], "Writer");
  EXPECT_EQ(e["description"], "Helps");
  EXPECT_EQ(e["directory"], "My-Skill");
  EXPECT_EQ(e["source"], "zip");
  EXPECT_EQ(e["enabled"], true);
  EXPECT_GT(e["installedAt"].get<int64_t>(), 0);
  EXPECT_EQ(e["installedAt"], e["updatedAt"]);
  auto hash = compute_content_hash(data() / "external_skills" / "My-Skill");
  ASSERT_TRUE(hash);
  EXPECT_EQ(e["contentHash"], *hash);
  EXPECT_EQ(kyv::testing::read_file(data() / "external_skills" / "My-Skill" / "SKILL.md"), skill_md);
  EXPECT_TRUE(fs::exists(data() / "external_skills" / "My-Skill" / ".hidden" / "x"));
  EXPECT_EQ(value("list_external_skills"), got);
  EXPECT_TRUE(fs::is_empty(data() / "external_skills_tmp"));

  const std::string before = document();
  EXPECT_EQ(install(p), Json::array());
  EXPECT_EQ(document(), before);
}

TEST_F(Install, WhichFoldersAreInstalled) {
  struct Case {
    std::string label;
    std::vector<Member> members;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"top-level SKILL.md only", {file("SKILL.md", "---\nname: Top\n---\n")}, {}},
      {"outer skill hides inner one",
       {file("skills/a/SKILL.md", "a"), file("skills/a/sub/SKILL.md", "sub")},
       {"local:a"}},
      {"two names clean alike", {file("x y/SKILL.md", "1"), file("x.y/SKILL.md", "2")}, {"local:x-y"}},
      {"name cleans to nothing", {file("技能/SKILL.md", "c")}, {}},
      {"hidden folders passed over", {file(".git/SKILL.md", "g")}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(data());
    Json got = install(zip("case" + std::to_string(n++) + ".zip", c.members));
    std::vector<std::string> ids;
    for (const auto& e : got) ids.push_back(e["id"].get<std::string>());
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(fs::exists(document_path()), !c.ids.empty());
  }
  // 'a' came along with its inner folder as content.
  fs::remove_all(data());
  install(zip("nested.zip", cases[1].members));
  EXPECT_EQ(kyv::testing::read_file(data() / "external_skills" / "a" / "sub" / "SKILL.md"), "sub");
}

TEST_F(Install, AFolderWithoutEntryIsReplaced) {
  kyv::testing::write_file(data() / "external_skills" / "a" / "stale.txt", "old");
  Json got = install(zip("a.zip", {file("a/SKILL.md", "no front matter")}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["name"], "a");
  EXPECT_EQ(got[0]["description"], "");
  EXPECT_FALSE(fs::exists(data() / "external_skills" / "a" / "stale.txt"));
}

TEST_F(Install, HostileArchive) {
  const std::string outside = "/tmp/kyv-skill-escape-" + std::to_string(::getpid());
  auto p = zip("hostile.zip", {file("../evil.txt", "e"), file(outside, "x"), file("C:/x", "c"),
                               {Member::Link, "h/passwd", "/etc/passwd"},
                               {Member::Link, "h/up", "../../.."},
                               file("a/../b.txt", "b"),
                               {Member::Script, "h/run.sh", "#!/bin/sh\n"},
                               file("h/evil#sh.md", "nul"),
                               file("h/SKILL.md", "---\nname: H\n---\nbody")});
  // A NUL inside a stored name (libzip's encoding guess would make it a space).
  std::string bytes = kyv::testing::read_file(p);
  for (auto at = bytes.find("evil#sh"); at != std::string::npos; at = bytes.find("evil#sh", at)) bytes[at + 4] = '\0';
  kyv::testing::write_file(p, bytes);
  auto holds_nul_name = [](const Result<zip::Reader>& reader) {
    if (!reader) return false;
    return std::ranges::count(reader->names(), std::string("h/evil\0sh.md", 12)) == 1;
  };
  EXPECT_TRUE(holds_nul_name(zip::Reader::open_file(p.string())));
  EXPECT_TRUE(holds_nul_name(zip::Reader::open(bytes)));
  const fs::path dest = env.root() / "out" / "x";
  ASSERT_TRUE(extract_zip_file_to_dir(p, dest));
  EXPECT_EQ(kyv::testing::read_file(dest / "b.txt"), "b");
  EXPECT_FALSE(fs::exists(env.root() / "out" / "evil.txt"));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(dest / "C:"));
  std::vector<std::string> rel;
  for (const auto& f : every_file(dest)) {
    rel.push_back(fs::relative(f, dest).string());
    EXPECT_FALSE(fs::is_symlink(f)) << f;
    const auto perms = fs::status(f).permissions();
    if (fs::is_regular_file(f)) {
      EXPECT_EQ(perms, fs::perms(0644)) << f;
    }
  }
  std::sort(rel.begin(), rel.end());
  EXPECT_EQ(rel, (std::vector<std::string>{"b.txt", "h", "h/SKILL.md", "h/run.sh"}));

  Json got = install(p);
  ASSERT_EQ(got.size(), 1u);
  for (const auto& f : every_file(data() / "external_skills")) {
    EXPECT_FALSE(fs::is_symlink(f)) << f;
    if (fs::is_regular_file(f)) {
      EXPECT_EQ(fs::status(f).permissions() & fs::perms(0111), fs::perms::none) << f;
    }
  }
  EXPECT_FALSE(fs::exists(data() / "external_skills" / "h" / "passwd"));
}

// One skill whose only other file lies `depth` folders down.
std::vector<Member> deep_skill(int depth) {
  std::string name = "s/";
  for (int i = 0; i < depth; ++i) name += "d/";
  return {file("s/SKILL.md", "---\nname: Deep\n---\n"), file(name + "f.txt", "bottom")};
}

// The zip with the second member renamed to the first one's name (libzip
// refuses to write two members of one name).
void write_zip_with_twin(const fs::path& p, const std::string& first, const std::string& second_data) {
  std::string other = first;
  other.back() = other.back() == 'X' ? 'Y' : 'X';
  write_zip(p, {file(first, "earlier"), file(other, second_data)});
  std::string bytes = kyv::testing::read_file(p);
  for (auto at = bytes.find(other); at != std::string::npos; at = bytes.find(other, at)) bytes.replace(at, other.size(), first);
  kyv::testing::write_file(p, bytes);
}

TEST_F(Install, HostileArchivesInstallOrAreRefusedCleanly) {
  const std::string too_long = "File name too long (os error 36)";
  struct Case {
    std::string label;
    std::function<fs::path()> make;
    std::vector<std::string> outcomes;  // "" installs the skill, else the refusal
    std::string skill_md = "---\nname: Deep\n---\n";
  };
  const std::vector<Case> cases = {
      {"130 folders deep", [&] { return zip("d130.zip", deep_skill(130)); }, {""}},
      {"400 folders deep", [&] { return zip("d400.zip", deep_skill(400)); }, {""}},
      {"2000 folders deep: near PATH_MAX", [&] { return zip("d2000.zip", deep_skill(2000)); }, {"", too_long}},
      {"2100 folders deep: beyond PATH_MAX", [&] { return zip("d2100.zip", deep_skill(2100)); }, {too_long}},
      {"two members of one name: the later wins",
       [&] {
         const fs::path p = env.root() / "twin.zip";
         write_zip_with_twin(p, "s/SKILL.md", "---\nname: Later\n---\n");
         return p;
       },
       {""},
       "---\nname: Later\n---\n"},
      {"a pipe never blocks the installation",
       [&] {
         const fs::path p = env.root() / "pipe.zip";
         EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0);
         return p;
       },
       {"无效的 zip: not a regular file"}},
      {"a folder", [&] { return env.root(); }, {"无效的 zip: not a regular file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(data());
    const fs::path p = c.make();
    auto got = install_skill_from_zip(app, p);
    const std::string outcome = got ? "" : got.error();
    EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), outcome), c.outcomes.end()) << outcome;
    if (got) {
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ(kyv::testing::read_file(data() / "external_skills" / "s" / "SKILL.md"), c.skill_md);
    } else {
      EXPECT_FALSE(fs::exists(document_path()));
    }
    const fs::path tmp = data() / "external_skills_tmp";
    EXPECT_TRUE(!fs::exists(tmp) || fs::is_empty(tmp));
  }
}

TEST_F(Install, Failures) {
  EXPECT_EQ(install_error((env.root() / "missing.zip").string()), "文件不存在");
  EXPECT_EQ(install_error(""), "文件不存在");
  kyv::testing::write_file(env.root() / "notes.txt", "just text");
  EXPECT_TRUE(install_error((env.root() / "notes.txt").string()).starts_with("无效的 zip: ")) ;
  EXPECT_FALSE(fs::exists(document_path()));

  // Caps, lowered: one entry or one byte over each limit stops the call.
  auto p = zip("caps.zip", {file("s/SKILL.md", "12345"), file("s/b", "67890"), file("s/c", "")});
  struct Case {
    ZipCaps caps;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{2, 1000}, "无效的 zip: more than 2 entries"},
      {{3, 9}, "无效的 zip: uncompressed size exceeds 9 bytes"},
      {{3, 10}, ""},
  };
  for (const auto& c : cases) {
    auto r = install_skill_from_zip(app, p, c.caps);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      // A refused archive leaves no partial extraction behind.
      const fs::path tmp = data() / "external_skills_tmp";
      EXPECT_TRUE(!fs::exists(tmp) || fs::is_empty(tmp));
    }
  }

  // An encrypted member is refused, not written as ciphertext.
  const fs::path locked = env.root() / "locked.zip";
  write_zip(locked, {file("k/SKILL.md", "secret text")}, true);
  auto r = extract_zip_file_to_dir(locked, env.root() / "locked");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "zip member k/SKILL.md is encrypted");
}

TEST(CopyDir, LinksAndSpecialFilesAreNotFollowed) {
  kyv::testing::TempEnv env;
  const fs::path from = env.root() / "from", to = env.root() / "to";
  kyv::testing::write_file(from / "SKILL.md", "s");
  kyv::testing::write_file(from / ".hidden", "h");
  kyv::testing::write_file(from / "d" / "f", "f");
  kyv::testing::write_file(env.root() / "secret", "private");
  fs::create_symlink(env.root() / "secret", from / "leak");
  fs::create_directory_symlink(env.root(), from / "loop");
  ASSERT_EQ(::mkfifo((from / "pipe").c_str(), 0644), 0);
  fs::permissions(from / "d" / "f", fs::perms(0755));

  ASSERT_TRUE(copy_dir_recursive(from, to));
  std::vector<std::string> rel;
  for (const auto& f : every_file(to)) rel.push_back(fs::relative(f, to).string());
  std::sort(rel.begin(), rel.end());
  EXPECT_EQ(rel, (std::vector<std::string>{".hidden", "SKILL.md", "d", "d/f"}));
  EXPECT_EQ(fs::status(to / "d" / "f").permissions(), fs::perms(0644));
  // Copying onto an earlier copy replaces files.
  kyv::testing::write_file(from / "SKILL.md", "new");
  ASSERT_TRUE(copy_dir_recursive(from, to));
  EXPECT_EQ(kyv::testing::read_file(to / "SKILL.md"), "new");

  // A tree deeper than any path the system takes is refused, not a crash.
  const fs::path deep = env.root() / "deep";
  fs::create_directory(deep);
  int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 3000 && fd >= 0; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto refused = copy_dir_recursive(deep, env.root() / "deep-copy");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "File name too long (os error 36)");
}

}  // namespace
}  // namespace kyv::external_skills
