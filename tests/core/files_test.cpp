#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>
#include <vector>

#include "core/files.h"
#include "support/temp_env.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AtomicWrite, ReplacesWholeFileLeavesNoTempAndKeepsMode) {
  testing::TempEnv env;
  const fs::path path = env.root() / "nested" / "notes.txt";
  ASSERT_TRUE(files::write_file_atomic(path, "first version, rather long").has_value());
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(files::write_file_atomic(path, "second").has_value());
  EXPECT_EQ(files::read_file(path).value(), "second");
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_FALSE(fs::exists(files::temp_path_for(path)));

  // A requested mode applies from creation, and never to an existing file.
  const fs::path secret = env.root() / "secret.json";
  ASSERT_TRUE(files::write_json_atomic(secret, Json{{"k", 1}}, files::JsonStyle::Compact, {0600}).has_value());
  EXPECT_EQ(mode_of(secret), 0600u);
  ASSERT_TRUE(files::write_file_atomic(path, "third", {0600}).has_value());
  EXPECT_EQ(mode_of(path), 0640u);
}

TEST(AtomicWrite, JsonGoesThroughJsonTmpName) {
  EXPECT_EQ(files::json_temp_path_for("/d/settings.json"), fs::path("/d/settings.json.tmp"));
  EXPECT_EQ(files::json_temp_path_for("/d/state"), fs::path("/d/state.json.tmp"));
  EXPECT_EQ(files::temp_path_for("/d/a.md"), fs::path("/d/a.md.tmp"));

  testing::TempEnv env;
  const fs::path path = env.root() / "settings.json";
  // A stale, longer temporary from a crash must not leak into the result.
  testing::write_file(files::json_temp_path_for(path), std::string(4096, 'x'));
  Json value = {{"b", 1}, {"a", "\xe4\xb8\xad"}};
  ASSERT_TRUE(files::write_json_atomic(path, value).has_value());
  EXPECT_FALSE(fs::exists(files::json_temp_path_for(path)));
  EXPECT_EQ(files::read_json_file(path).value(), value);
  EXPECT_EQ(files::read_file(path).value(), "{\n  \"b\": 1,\n  \"a\": \"\xe4\xb8\xad\"\n}");
}

TEST(Files, ErrorsNameThePathAndTheSystemMessage) {
  testing::TempEnv env;
  const fs::path missing = env.root() / "missing.json";
  EXPECT_EQ(files::read_file(missing).error(),
            "failed to read " + missing.string() + ": No such file or directory");
  EXPECT_FALSE(files::read_file_if_exists(missing).value().has_value());

  const fs::path blocker = env.root() / "plain";
  testing::write_file(blocker, "x");
  auto r = files::write_file_atomic(blocker / "child.txt", "y");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find(blocker.string()), std::string::npos) << r.error();

  const fs::path bad = env.root() / "bad.json";
  testing::write_file(bad, "{\"a\":");
  auto j = files::read_json_file(bad);
  ASSERT_FALSE(j.has_value());
  EXPECT_EQ(j.error().rfind("invalid JSON in " + bad.string() + ": ", 0), 0u) << j.error();

  EXPECT_FALSE(files::read_file(env.root()).has_value());
  // A pipe nobody writes to is refused at once, not waited on.
  const fs::path pipe = env.root() / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  EXPECT_EQ(files::read_file(pipe).error(), "failed to read " + pipe.string() + ": Invalid argument");
}

TEST(Files, OptionsKeepMissingFoldersAndGiveTheBareMessage) {
  testing::TempEnv env;
  const fs::path target = env.root() / "absent" / "plan.json";
  files::WriteOptions no_folders;
  no_folders.create_parent_folders = false;
  auto r = files::write_file_atomic(target, "x", no_folders);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find(target.parent_path().string()), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(target.parent_path()));

  no_folders.bare_error_message = true;
  EXPECT_EQ(files::write_file_atomic(target, "x", no_folders).error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(target.parent_path()));

  // A folder where the temporary file goes: the old file stays as it was.
  const fs::path kept = env.root() / "kept" / "plan.json";
  testing::write_file(kept, "old");
  fs::create_directory(files::temp_path_for(kept));
  files::WriteOptions bare;
  bare.bare_error_message = true;
  EXPECT_EQ(files::write_file_atomic(kept, "new", bare).error(), "Is a directory");
  EXPECT_EQ(testing::read_file(kept), "old");
}

TEST(Files, TheFailingStepIsReported) {
  testing::TempEnv env;
  files::WriteStep step = files::WriteStep::Folder;
  files::WriteOptions options;
  options.failed_step = &step;
  // The temporary file cannot be made where a folder of its name stands.
  const fs::path blocked = env.root() / "a" / "catalog.json";
  testing::write_file(blocked, "old");
  fs::create_directory(files::temp_path_for(blocked));
  ASSERT_FALSE(files::write_file_atomic(blocked, "new", options));
  EXPECT_EQ(step, files::WriteStep::TempFile);
  // The rename fails onto a non-empty folder of the target's name.
  const fs::path target = env.root() / "b" / "catalog.json";
  testing::write_file(target / "inside", "x");
  ASSERT_FALSE(files::write_file_atomic(target, "new", options));
  EXPECT_EQ(step, files::WriteStep::Rename);
  EXPECT_FALSE(fs::exists(files::temp_path_for(target)));
  // The folder step, where a file stands in for the parent folder.
  testing::write_file(env.root() / "c", "file");
  ASSERT_FALSE(files::write_file_atomic(env.root() / "c" / "catalog.json", "new", options));
  EXPECT_EQ(step, files::WriteStep::Folder);
}

TEST(AtomicWrite, HiddenUniqueTemporaryWritesThroughLinksAndKeepsTheMode) {
  testing::TempEnv env;
  const fs::path real = env.root() / "real" / "doc.md";
  testing::write_file(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_directories(env.root() / "lib");
  fs::create_symlink(real, env.root() / "lib" / "hop.md");
  fs::create_symlink("hop.md", env.root() / "lib" / "doc.md");
  files::WriteOptions options;
  options.temp_name = files::TempName::HiddenUnique;
  options.write_through_links = true;
  ASSERT_TRUE(files::write_file_atomic(env.root() / "lib" / "doc.md", "new", options));
  EXPECT_TRUE(fs::is_symlink(env.root() / "lib" / "doc.md"));
  EXPECT_EQ(testing::read_file(real), "new");
  EXPECT_EQ(mode_of(real), 0640u);
  for (const auto& dir : {env.root() / "lib", env.root() / "real"})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos) << e.path();

  // A dangling link gets its target; without the option the link itself is replaced.
  fs::create_symlink("later.md", env.root() / "lib" / "pending.md");
  ASSERT_TRUE(files::write_file_atomic(env.root() / "lib" / "pending.md", "x", options));
  EXPECT_EQ(testing::read_file(env.root() / "lib" / "later.md"), "x");
  ASSERT_TRUE(files::write_file_atomic(env.root() / "lib" / "doc.md", "plain"));
  EXPECT_FALSE(fs::is_symlink(env.root() / "lib" / "doc.md"));
  EXPECT_EQ(testing::read_file(real), "new");

  // The error as file operations report it; the temporary never stays.
  options.os_error_number = true;
  options.create_parent_folders = false;
  EXPECT_EQ(files::write_file_atomic(env.root() / "absent" / "a.md", "x", options).error(),
            "No such file or directory (os error 2)");
}

TEST(AtomicWrite, StaleHiddenTemporariesAreSweptByPatternAndAge) {
  testing::TempEnv env;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  struct Case {
    const char* rel;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {".a.md.0123456789abcdef.kyvtmp", true, true},
      {"sub/.b.md.fedcba9876543210.kyvtmp", true, true},
      {".c.md.0123456789abcdef.kyvtmp", false, false},  // a write may still be going on
      {".d.md.kyvtmp", true, false},
      {".f.md.0123456789ABCDEF.kyvtmp", true, false},
      {"a.md.tmp", true, false},
  };
  for (const auto& c : cases) {
    testing::write_file(env.root() / c.rel, "partial");
    if (c.old) fs::last_write_time(env.root() / c.rel, old);
  }
  EXPECT_EQ(files::remove_stale_write_temporaries(env.root()), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(env.root() / c.rel), !c.removed) << c.rel;
}

TEST(Files, SetAsideNeverReplacesAnEarlierCopy) {
  testing::TempEnv env;
  const fs::path file = env.root() / "roles.json";
  std::vector<std::string> names;
  for (const char* bytes : {"{first", "{second", "{third"}) {
    testing::write_file(file, bytes);
    auto aside = files::set_aside(file, "corrupt-1700000000");
    ASSERT_TRUE(aside) << aside.error();
    names.push_back(aside->filename().string());
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"roles.json.corrupt-1700000000", "roles.json.corrupt-1700000000-2",
                                             "roles.json.corrupt-1700000000-3"}));
  EXPECT_EQ(testing::read_file(env.root() / names[0]), "{first");
  EXPECT_EQ(testing::read_file(env.root() / names[2]), "{third");
  EXPECT_EQ(files::set_aside(file, "corrupt-1").error(),
            "failed to set " + file.string() + " aside: No such file or directory");
}

TEST(InPlaceWrite, ReplacesPlainFilesAndRefusesEverythingElse) {
  testing::TempEnv env;
  const fs::path outside = env.root() / "outside.txt";
  testing::write_file(outside, "keep me");
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> plant;  // what stands at the path before the write
    std::string error;                            // empty: written
  };
  const std::vector<Case> cases = {
      {"missing file", [](const fs::path&) {}, ""},
      {"longer file", [](const fs::path& p) { testing::write_file(p, "much longer old text"); }, ""},
      {"link to a file outside", [&](const fs::path& p) { fs::create_symlink(outside, p); }, files::kLinkInPlaceText},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(env.root() / "nowhere", p); },
       files::kLinkInPlaceText},
      {"pipe, nobody reading", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "No such device or address (os error 6)"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path p = env.root() / ("target" + std::to_string(n++));
    c.plant(p);
    auto r = files::write_file_in_place(p, "new");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(testing::read_file(p), "new");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(testing::read_file(outside), "keep me");
  EXPECT_FALSE(fs::exists(env.root() / "nowhere"));
}

TEST(JsonLines, ConcurrentAppendsProduceWholeLines) {
  testing::TempEnv env;
  const fs::path path = env.root() / "ledger" / "events.jsonl";
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i)
          ASSERT_TRUE(files::append_jsonl(path, Json{{"t", t}, {"i", i}, {"pad", std::string(3000 + t, 'p')}})
                          .has_value());
      });
  }
  const std::string text = files::read_file(path).value();
  std::vector<int> next(kThreads, 0);
  std::size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const Json row = Json::parse(text.substr(start, end - start));
    const int t = row["t"].get<int>();
    EXPECT_EQ(row["i"].get<int>(), next[t]++);  // each writer's lines stay in its order
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace kyv
