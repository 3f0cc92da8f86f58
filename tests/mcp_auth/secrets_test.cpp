// Tool-server secrets through the three commands, on whichever backend this
// process chose: the file (the default run), the Secret Service (run under
// tests/support/with-secret-service.sh) or a forced Secret Service without a
// bus (every call fails).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "commands/router.h"
#include "core/encoding.h"
#include "core/process.h"
#include "mcp_auth/mcp_auth.h"
#include "platform/headless_shell.h"
#include "secret_store/secret_store.h"
#include "support/temp_env.h"

namespace kyv::mcp_auth {
namespace {

namespace fs = std::filesystem;

// A plain test run never reaches a desktop keyring: the file backend unless
// the run asks for another.
const bool kForcedFile = [] {
  ::setenv("KYV_SECRET_STORE", "file", 0);
  return true;
}();

// "value: …", "none" or "error: …", for comparing read results.
std::string got(const Result<std::optional<std::string>>& read) {
  if (!read) return "error: " + read.error();
  return *read ? "value: " + **read : "none";
}

bool service_missing() {
  const char* forced = std::getenv("KYV_SECRET_STORE");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return forced && std::string_view(forced) == "secret-service" && (!bus || !*bus);
}

class SecretsTest : public ::testing::Test {
 protected:
  SecretsTest() { register_commands(router); }

  commands::Answer invoke(const std::string& command, Json payload) {
    commands::Call call;
    call.command = command;
    call.payload = std::move(payload);
    call.shell = &shell;
    return router.invoke_here(std::move(call));
  }
  Json status(const std::string& id) { return invoke("get_mcp_server_secret_status", Json{{"id", id}}).value; }
  fs::path data_dir() const { return shell.app_local_data_dir(); }

  testing::TempEnv env;
  platform::HeadlessShell shell{env.root() / "data"};
  commands::Router router{nullptr, nullptr};
};

TEST_F(SecretsTest, CommandTable) {
  if (service_missing()) GTEST_SKIP() << "no Secret Service in this run";
  // Ids of their own per backend run: the keyring of a run is shared by its tests.
  const std::string id = "s";
  EXPECT_EQ(status(id), false);
  auto set = invoke("set_mcp_server_secret", Json{{"id", id}, {"value", " tok \n"}});
  EXPECT_TRUE(set.ok) << set.value.dump();
  EXPECT_TRUE(set.value.is_null());
  EXPECT_EQ(got(get_mcp_server_secret(&shell, id)), std::string("value: ") + " tok \n");
  EXPECT_EQ(status(id), true);

  auto blank = invoke("set_mcp_server_secret", Json{{"id", id}, {"value", "  \t\n\u3000"}});
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value, "MCP 认证 token 不能为空");
  EXPECT_EQ(got(get_mcp_server_secret(&shell, id)), std::string("value: ") + " tok \n");

  EXPECT_TRUE(invoke("set_mcp_server_secret", Json{{"id", id}, {"value", "a"}}).ok);
  EXPECT_TRUE(invoke("set_mcp_server_secret", Json{{"id", id}, {"value", "b"}}).ok);
  EXPECT_EQ(got(get_mcp_server_secret(&shell, id)), std::string("value: ") + "b");

  auto cleared = invoke("clear_mcp_server_secret", Json{{"id", id}});
  EXPECT_TRUE(cleared.ok && cleared.value.is_null());
  EXPECT_EQ(status(id), false);
  EXPECT_TRUE(invoke("clear_mcp_server_secret", Json{{"id", id}}).ok);

  EXPECT_TRUE(invoke("set_mcp_server_secret", Json{{"id", ""}, {"value", "empty-id"}}).ok);
  EXPECT_EQ(got(secret_store::read(data_dir(), kService, "mcp-server:")), std::string("value: ") + "empty-id");

  ASSERT_TRUE(secret_store::write(data_dir(), kService, "mcp-server:bytes", std::string("\xff" "A")));
  EXPECT_EQ(got(get_mcp_server_secret(&shell, "bytes")), std::string("value: ") + "\xEF\xBF\xBD" "A");
  EXPECT_EQ(got(get_mcp_oauth_credentials(&shell, "bytes")), "none");
  EXPECT_TRUE(clear_mcp_oauth_credentials(&shell, "no-record"));

  // The three kinds of item of one id stay apart.
  ASSERT_TRUE(set_mcp_config_credentials(&shell, "k", "{\"TOKEN\":\"x\"}"));
  EXPECT_EQ(got(get_mcp_server_secret(&shell, "k")), "none");
  EXPECT_EQ(got(get_mcp_config_credentials(&shell, "k")), std::string("value: ") + "{\"TOKEN\":\"x\"}");
  ASSERT_TRUE(clear_mcp_config_credentials(&shell, "k"));
  EXPECT_EQ(got(get_mcp_config_credentials(&shell, "k")), "none");

  EXPECT_EQ(invoke("set_mcp_server_secret", Json{{"id", 5}, {"value", "x"}}).value,
            "invalid args `id` for command `set_mcp_server_secret`: invalid type: integer `5`, expected a string");
}

TEST_F(SecretsTest, FileBackendKeepsOnlyBase64InAPrivateFile) {
  if (secret_store::backend() != secret_store::Backend::File) GTEST_SKIP() << "file backend only";
  ::testing::internal::CaptureStderr();
  auto set = invoke("set_mcp_server_secret", Json{{"id", "f"}, {"value", "super-secret-token"}});
  auto shown = invoke("get_mcp_server_secret_status", Json{{"id", "f"}});
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(set.ok);
  const fs::path file = secret_store::store_file(data_dir());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = testing::read_file(file);
  EXPECT_EQ(text.find("super-secret-token"), std::string::npos);
  EXPECT_NE(text.find(encoding::base64_encode("super-secret-token")), std::string::npos);
  EXPECT_EQ(logged.find("super-secret-token"), std::string::npos);
  EXPECT_EQ(shown.value.dump().find("super-secret-token"), std::string::npos);
  EXPECT_EQ(set.value.dump().find("super-secret-token"), std::string::npos);

  // No data folder: a clear failure, not a file somewhere else.
  auto no_shell = set_mcp_server_secret_impl(nullptr, "f", "x");
  ASSERT_FALSE(no_shell);
  EXPECT_TRUE(no_shell.error().starts_with("macOS Keychain write failed: ")) << no_shell.error();
}

TEST_F(SecretsTest, SecretServiceHoldsTheItemsAndTakesOverTheFile) {
  if (secret_store::backend() != secret_store::Backend::SecretService || service_missing())
    GTEST_SKIP() << "Secret Service only";
  ASSERT_TRUE(invoke("set_mcp_server_secret", Json{{"id", "seen"}, {"value", "visible"}}).ok);
  process::SpawnOptions lookup;
  lookup.argv = {"secret-tool", "lookup", "account", "mcp-server:seen"};
  auto looked = process::run(lookup, {.time_limit = std::chrono::seconds(20)});
  ASSERT_TRUE(looked) << looked.error();
  EXPECT_EQ(looked->out, "visible");

  // Written by the file backend of an earlier process.
  Json doc{{std::string(kService), {{"mcp-server:moved", encoding::base64_encode("from-file")}}}};
  testing::write_file(secret_store::store_file(data_dir()), doc.dump());
  EXPECT_EQ(got(get_mcp_server_secret(&shell, "moved")), std::string("value: ") + "from-file");
  EXPECT_EQ(testing::read_file(secret_store::store_file(data_dir())).find("mcp-server:moved"), std::string::npos);
  EXPECT_EQ(got(get_mcp_server_secret(&shell, "moved")), std::string("value: ") + "from-file");
}

TEST_F(SecretsTest, ForcedSecretServiceWithoutABusFails) {
  if (!service_missing()) GTEST_SKIP() << "only with KYV_SECRET_STORE=secret-service and no bus";
  EXPECT_EQ(status("s"), false);
  auto set = invoke("set_mcp_server_secret", Json{{"id", "s"}, {"value", "x"}});
  EXPECT_FALSE(set.ok);
  EXPECT_TRUE(set.value.get<std::string>().starts_with("macOS Keychain write failed: ")) << set.value.dump();
  auto read = get_mcp_server_secret(&shell, "s");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("macOS Keychain read failed: ")) << read.error();
  EXPECT_FALSE(invoke("clear_mcp_server_secret", Json{{"id", "s"}}).ok);
}

}  // namespace
}  // namespace kyv::mcp_auth
