#include "doc_store/commands.h"

#include <future>
#include <thread>

#include "commands/router.h"
#include "fixture.h"
#include "support/loopback_ipc.h"
#include "trash/trash.h"

namespace kyv::doc_store {
namespace {

namespace fs = std::filesystem;
using kyv::testing::read_file;
using testing::StoreTest;

const std::string kToken(64, 'b');

// The front end's path: POST /ipc/invoke/<command> on a loopback server,
// through the router to the handlers.
class CommandsTest : public StoreTest {
 protected:
  CommandsTest() : router_(&shell_, &states_), loopback_(router_, shell_, kToken) { register_commands(router_); }
  void SetUp() override {
    ASSERT_TRUE(init_app_data(app_));
    ASSERT_TRUE(loopback_.start());
  }

  commands::Answer invoke(const std::string& name, Json args = Json::object()) {
    const http::Response res = loopback_.send("POST", "/ipc/invoke/" + name, args.dump(), true, std::chrono::seconds(20));
    if (res.status == 0) return {false, Json("transport failed")};
    EXPECT_EQ(res.status, 200) << res.body;
    auto body = Json::parse(res.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return {false, Json(res.body)};
    if (body.value("ok", false)) return {true, body["value"]};
    return {false, body["error"]};
  }
  Json ok_value(const std::string& name, Json args = Json::object()) {
    auto a = invoke(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
    return a.value;
  }
  std::string rejection(const std::string& name, Json args) {
    auto a = invoke(name, std::move(args));
    EXPECT_FALSE(a.ok) << name;
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }

  commands::Router router_;
  kyv::testing::LoopbackIpc loopback_;
};

TEST_F(CommandsTest, SettingsRoundTrip) {
  EXPECT_EQ(ok_value("config_get", {{"key", "ui.theme"}}), Json(nullptr));
  EXPECT_EQ(ok_value("config_set", {{"key", "ui.theme"}, {"value", "dark"}}), Json(nullptr));
  EXPECT_EQ(ok_value("config_get", {{"key", "ui.theme"}}), Json("dark"));
  EXPECT_EQ(ok_value("plugin_install", {{"name", "officePreview"}}).dump(), R"({"name":"officePreview","installed":true})");
  EXPECT_EQ(rejection("plugin_status", {{"name", "x"}}), "不支持的插件类型");
  EXPECT_EQ(ok_value("get_ai_learning_enabled", {{"sourceId", "s"}}), Json(false));
  ok_value("set_ai_learning_enabled", {{"sourceId", "s"}, {"enabled", true}});
  EXPECT_EQ(ok_value("get_ai_learning_enabled", {{"sourceId", "s"}}), Json(true));
}

TEST_F(CommandsTest, LibraryDocumentsEndToEnd) {
  const auto lib = env_.root() / "lib";
  EXPECT_EQ(ok_value("get_library_path"), Json(nullptr));
  EXPECT_EQ(rejection("document_read", {{"path", "a.md"}}), "未设置库路径");
  ok_value("set_library_path", {{"path", lib.string()}});
  EXPECT_EQ(ok_value("get_library_path"), Json(lib.string()));

  ok_value("document_write", {{"path", "notes/a.md"}, {"content", "# A"}});
  EXPECT_EQ(ok_value("document_read", {{"path", "notes/a.md"}}), Json("# A"));
  EXPECT_EQ(ok_value("document_list", {{"dir", "notes"}}).dump(),
            R"([{"path":"notes/a.md","name":"a.md","is_dir":false}])");
  ok_value("document_rename", {{"oldPath", "notes/a.md"}, {"newPath", "notes/b.md"}});
  ok_value("document_copy", {{"path", "notes/b.md"}, {"newPath", "notes/c.md"}});
  EXPECT_EQ(rejection("document_copy", {{"path", "notes/b.md"}, {"newPath", "notes/c.md"}}), "目标路径已存在");
  EXPECT_EQ(rejection("document_read", {{"path", "notes/missing.md"}}), "文件不存在");
  EXPECT_EQ(rejection("document_rename", {{"oldPath", "notes/missing.md"}, {"newPath", "x.md"}}), "源路径不存在");
  EXPECT_EQ(rejection("document_write", {{"path", "../escape.md"}, {"content", ""}}), "相对路径非法");
  EXPECT_FALSE(fs::exists(env_.root() / "escape.md"));

  ok_value("document_delete", {{"path", "notes/c.md"}});
  EXPECT_FALSE(fs::exists(lib / "notes" / "c.md"));
  EXPECT_EQ(read_file(trash::home_trash_dir() / "files" / "c.md"), "# A");

  EXPECT_EQ(ok_value("comments_read", {{"path", "notes/b.md"}}), Json("[]"));
  EXPECT_EQ(ok_value("document_file_metadata", {{"path", "notes"}}), Json(nullptr));
  EXPECT_TRUE(ok_value("document_file_metadata", {{"path", "notes/b.md"}}).contains("mtime_ms"));
  EXPECT_EQ(ok_value("list_files_for_index").dump(), R"([{"path":"notes/b.md","name":"b.md","is_dir":false}])");
  EXPECT_EQ(ok_value("get_supported_file_extensions")["sidebar"].size(), 32u);

  ok_value("set_library_path", {{"path", nullptr}});
  EXPECT_EQ(ok_value("get_library_path"), Json(nullptr));
}

TEST_F(CommandsTest, ASlowReadOnThePoolLeavesTheRootFree) {
  const fs::path lib = env_.root() / "lib";
  fs::create_directories(lib);
  kyv::testing::write_file(lib / "slow.pdf", "%PDF");
  ok_value("set_library_path", {{"path", lib.string()}});
  // The conversion waits until the test lets it go; meanwhile commands that
  // only need the root must answer.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  update_hooks([&](Hooks& h) {
    h.ensure_derived_markdown_body = [&entered, released](const fs::path&, const std::string&) -> Result<std::string> {
      entered.set_value();
      released.wait();
      return std::string("converted");
    };
  });
  std::thread reader([&] { EXPECT_EQ(ok_value("document_read", {{"path", "slow.pdf"}}), Json("converted")); });
  struct Release {
    std::promise<void>& p;
    std::thread& t;
    ~Release() {
      p.set_value();
      t.join();
    }
  } let_go{release, reader};
  entered.get_future().wait();
  EXPECT_EQ(ok_value("get_library_path"), Json(lib.string()));
  EXPECT_EQ(ok_value("document_list").size(), 1u);
}

TEST_F(CommandsTest, ArgumentErrorsComeFromTheFrame) {
  auto text = rejection("config_set", {{"key", "k"}});
  EXPECT_NE(text.find("value"), std::string::npos) << text;
}

}  // namespace
}  // namespace kyv::doc_store
