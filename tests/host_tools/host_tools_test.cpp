#include "host_tools/host_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_env.h"

namespace kyv::host_tools {
namespace {

using testing::TempEnv;
using testing::write_file;

fs::path script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(Manifests, BuiltinsAndReaderRules) {
  auto r = HostToolRegistry::new_with_optional_overlay(std::nullopt);
  EXPECT_EQ(r.all_tool_ids(), (std::vector<std::string>{"ffmpeg", "tesseract"}));
  EXPECT_EQ(r.manifest("tesseract")->detect.version_regex, "(?m)^tesseract (\\S+)");
  EXPECT_EQ(r.manifest("ffmpeg")->detect.common_paths->windows[0], "C:\\ffmpeg\\bin\\ffmpeg.exe");
  auto cap = r.find_capability("transcode", "mp3", "opus");
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->second->argv.size(), 13u);
  EXPECT_FALSE(r.find_capability("Transcode", "mp3", "opus"));

  auto minimal = parse_manifest("schema_version = 1\nid = \"x\"\ndisplay_name = \"X\"\nextra = 3\n[detect]\ncommand = []\n[detect.more]\na = 1\n");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_TRUE(minimal->purpose.empty());
  EXPECT_FALSE(minimal->detect.version_regex);
  EXPECT_FALSE(minimal->detect.common_paths);
  auto macos_only = parse_manifest("schema_version = 1\nid = \"x\"\ndisplay_name = \"X\"\n[detect]\ncommand = [\"x\"]\n[detect.common_paths]\nmacos = [\"/a\"]\n");
  ASSERT_TRUE(macos_only);
  EXPECT_TRUE(macos_only->detect.common_paths->linux_paths.empty());
  for (const char* bad : {
           "schema_version = 1\nid = \"x\"\ndisplay_name = \"X\"\n",
           "schema_version = 1\nid = \"x\"\ndisplay_name = \"X\"\n[detect]\nversion_regex = \"v\"\n",
           "schema_version = -1\nid = \"x\"\ndisplay_name = \"X\"\n[detect]\ncommand = []\n",
           "schema_version = \"1\"\nid = \"x\"\ndisplay_name = \"X\"\n[detect]\ncommand = []\n",
           "schema_version = 1\nid = \"x\"\ndisplay_name = \"X\"\n[detect]\ncommand = []\n[[capabilities]]\nkind = \"k\"\nfrom = \"a\"\nto = \"b\"\n",
           "schema_version = 1\nid = \"x\"\nid = \"y\"\n",
       })
    EXPECT_FALSE(parse_manifest(bad)) << bad;
}

TEST(Registry, OverlayMergeLines) {
  TempEnv env;
  fs::path dir = env.root() / "overlay";
  write_file(dir / "a.toml", "schema_version = 2\nid = \"later\"\ndisplay_name = \"L\"\n[detect]\ncommand = []\n");
  write_file(dir / "b.TOML", "not read");
  write_file(dir / "noext", "not read");
  ::testing::internal::CaptureStderr();
  auto r = HostToolRegistry::new_with_optional_overlay(dir);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[kyv-host-tools] skip " + (dir / "a.toml").string() + ": schema_version 2 != 1\n"), std::string::npos) << err;
  EXPECT_FALSE(r.manifest("later"));

  write_file(dir / "a.toml", "schema_version = 1\nid = \"ffmpeg\"\ndisplay_name = \"Mine\"\n[detect]\ncommand = []\n");
  r = HostToolRegistry::new_with_optional_overlay(dir);
  EXPECT_EQ(r.manifest("ffmpeg")->display_name, "Mine");
  write_file(dir / "a.toml", "schema_version = = 1");
  ::testing::internal::CaptureStderr();
  r = HostToolRegistry::new_with_optional_overlay(dir);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[kyv-host-tools] overlay merge: " + (dir / "a.toml").string() + ": ")) << err;
  r.set_custom_path("nothing", fs::path("/x"));
  EXPECT_EQ(r.all_tool_ids().size(), 2u);
}

TEST(Spawn, ErrorKindsAndTexts) {
  TempEnv env;
  auto fails = spawn_capture(script(env.root() / "fail.sh", "echo oops >&2\nexit 1\n"), {}, std::chrono::seconds(5));
  ASSERT_FALSE(fails);
  EXPECT_EQ(fails.error().display(), "exit:1:oops\n");
  auto start = std::chrono::steady_clock::now();
  auto slow = spawn_capture(script(env.root() / "slow.sh", "sleep 5\n"), {}, std::chrono::milliseconds(200));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().display(), "timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  auto folder = spawn_capture(env.root(), {}, std::chrono::seconds(1));
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().display().starts_with("io:")) << folder.error().display();
  EXPECT_EQ(spawn_capture(env.root() / "missing", {}, std::chrono::seconds(1)).error().display(), "missing_executable");
  auto echo = spawn_capture(script(env.root() / "args.sh", "printf '%s|' \"$@\"\n"), {"a b", "{x}", ""}, std::chrono::seconds(5));
  ASSERT_TRUE(echo);
  EXPECT_EQ(*echo, "a b|{x}||");
}

TEST(Versions, ProbeCacheTimeoutAndDisplay) {
  TempEnv env;
  struct Case {
    const char* value;
    int64_t ms;
  } cases[] = {{" 2500 ", 2500}, {"0", 1500}, {"-5", 1500}, {"2s", 1500}, {"", 1500}, {"+40", 40}};
  for (const auto& c : cases) {
    env.set("KYV_HOST_TOOL_PROBE_TIMEOUT_MS", c.value);
    EXPECT_EQ(probe_timeout().count(), c.ms) << c.value;
  }
  env.set("KYV_HOST_TOOL_PROBE_TIMEOUT_MS", "200");
  HostToolManifest m;
  m.id = "tesseract";
  m.detect.command = {"tesseract", "--version"};
  m.detect.version_regex = "(?m)^tesseract (\\S+)";
  fs::path counter = env.root() / "count";
  fs::path tool = script(env.root() / "tess.sh", "echo x >> '" + counter.string() + "'\necho 'tesseract 5.3.4'\n");
  EXPECT_EQ(probe_version(m, tool), "5.3.4");
  EXPECT_EQ(probe_version(m, tool), "5.3.4");
  EXPECT_EQ(testing::read_file(counter), "x\n");  // the second came from the cache
  fs::path stderr_only = script(env.root() / "err.sh", "echo 'tesseract 5.3.4' >&2\n");
  EXPECT_FALSE(probe_version(m, stderr_only));
  auto start = std::chrono::steady_clock::now();
  fs::path sleeper = script(env.root() / "sleep.sh", "sleep 5\n");
  EXPECT_FALSE(probe_version(m, sleeper));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_version(m, sleeper));  // cached failure: no process
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  EXPECT_EQ(format_version_for_display("ffmpeg", " 6.1.1 "), "6.1.1");
  EXPECT_EQ(format_version_for_display("ffmpeg", "N-113000-gabc-20240105"), "2024-01-05 构建");
  EXPECT_EQ(format_version_for_display("ffmpeg", "N-113000-gabc"), "静态构建");
  EXPECT_EQ(format_version_for_display("tesseract", "N-1"), "N-1");
}

}  // namespace
}  // namespace kyv::host_tools
