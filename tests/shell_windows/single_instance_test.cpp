#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>

#include "shell_windows/single_instance.h"
#include "support/temp_env.h"

namespace kyv::shell_windows {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SingleInstanceSocketPath, PrivateFolderWithinTheLengthLimit) {
  kyv::testing::TempEnv env;
  const fs::path runtime = env.root() / "run";
  env.set("XDG_RUNTIME_DIR", runtime.string());
  auto path = single_instance_socket_path("com.example.app", env.root() / "data");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, runtime / "com.example.app" / "instance.sock");
  EXPECT_EQ(mode_of(runtime / "com.example.app"), 0700u);

  // A runtime folder too deep for a socket path: the data directory instead.
  env.set("XDG_RUNTIME_DIR", (env.root() / std::string(120, 'r')).string());
  path = single_instance_socket_path("com.example.app", env.root() / "data");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, env.root() / "data" / "instance" / "instance.sock");
  EXPECT_EQ(mode_of(env.root() / "data" / "instance"), 0700u);

  env.set("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_FALSE(single_instance_socket_path("com.example.app", env.root() / std::string(120, 'd')));

  // A folder others may enter is made private before use.
  fs::create_directories(runtime / "open");
  ::chmod((runtime / "open").c_str(), 0755);
  env.set("XDG_RUNTIME_DIR", runtime.string());
  ASSERT_TRUE(single_instance_socket_path("open", {}));
  EXPECT_EQ(mode_of(runtime / "open"), 0700u);
}

TEST(SingleInstance, ALaterClaimHandsItsArgumentsToTheFirst) {
  kyv::testing::TempEnv env;
  env.set("XDG_RUNTIME_DIR", (env.root() / "run").string());
  auto path = single_instance_socket_path("app", {});
  ASSERT_TRUE(path);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> received;
  auto first = claim_single_instance(*path, {"ignored"}, "/", [&](std::vector<std::string> args, std::string cwd) {
    EXPECT_EQ(cwd, "/work");
    std::lock_guard lock(mu);
    received.push_back(std::move(args));
    cv.notify_all();
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);
  EXPECT_EQ(mode_of(*path), 0600u);

  auto second = claim_single_instance(*path, {"/tmp/a.md", "kyveditor://kxserver/invite"}, "/work", nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->handed_over);
  EXPECT_FALSE(second->primary);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !received.empty(); }));
    EXPECT_EQ(received.front(), (std::vector<std::string>{"/tmp/a.md", "kyveditor://kxserver/invite"}));
  }

  // Once the first ends, its socket goes and the next claim is the first again.
  first->primary.reset();
  EXPECT_FALSE(fs::exists(*path));
  auto again = claim_single_instance(*path, {}, "/", nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->primary);
}

TEST(SingleInstance, AStaleSocketFileIsReplaced) {
  kyv::testing::TempEnv env;
  env.set("XDG_RUNTIME_DIR", (env.root() / "run").string());
  auto path = single_instance_socket_path("app", {});
  ASSERT_TRUE(path);
  kyv::testing::write_file(*path, "");  // left by a run that crashed
  auto claim = claim_single_instance(*path, {}, "/", nullptr);
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(claim->primary);
}

}  // namespace
}  // namespace kyv::shell_windows
