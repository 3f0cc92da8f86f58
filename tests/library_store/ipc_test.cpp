// The front end's view: commands through POST /ipc/invoke and watcher events
// through GET /ipc/events on a loopback server.
#include "../doc_store/fixture.h"
#include "commands/router.h"
#include "core/http.h"
#include "doc_store/commands.h"
#include "doc_store/library_commands.h"
#include "doc_store/library_watcher.h"
#include "support/loopback_ipc.h"
#include "vector_store/commands.h"
#include "vector_store/source_lifecycle.h"

namespace kyv::doc_store {
namespace {

namespace fs = std::filesystem;
using kyv::testing::write_file;

const std::string kToken(64, 'c');

class LibraryIpcTest : public testing::StoreTest {
 protected:
  LibraryIpcTest() : router_(&shell_, &states_), loopback_(router_, shell_, kToken) {
    register_commands(router_);
    register_library_commands(router_);
    vector_store::register_commands(router_);
  }
  void SetUp() override {
    init_with_library();
    ASSERT_TRUE(loopback_.start());
  }
  void TearDown() override { set_library_watch_quiet_period(std::chrono::milliseconds(250)); }
  std::string url(const std::string& path) { return loopback_.url(path); }
  http::Headers bearer() { return {{"Authorization", "Bearer " + kToken}, {"Content-Type", "application/json"}}; }

  // {ok, value or error}
  std::pair<bool, Json> invoke(const std::string& name, Json args = Json::object()) {
    const http::Response res = loopback_.send("POST", "/ipc/invoke/" + name, args.dump(), true, std::chrono::seconds(20));
    auto body = Json::parse(res.body, nullptr, false);
    if (!body.is_object()) return {false, Json(res.body)};
    if (body.value("ok", false)) return {true, body["value"]};
    return {false, body["error"]};
  }

  commands::Router router_;
  kyv::testing::LoopbackIpc loopback_;
};

TEST_F(LibraryIpcTest, LibraryChangesReachTheEventStream) {
  set_library_watch_quiet_period(std::chrono::milliseconds(50));
  auto watcher = start_library_watcher(app_, library());
  ASSERT_TRUE(watcher);
  http::Request req;
  req.url = url("/ipc/events");
  req.headers = bearer();
  req.overall_timeout = std::chrono::seconds(10);
  std::string received;
  const std::string expected = "event: sidebar-dir-changed\ndata: \"\"\n\n";
  auto res = http::send_streaming(
      req,
      [&](int status, const http::Headers&) {
        if (status != 200) return false;
        write_file(library() / "new.md", "x");
        return true;
      },
      [&](std::string_view bytes) {
        received += bytes;
        return received.find(expected) == std::string::npos;
      });
  ASSERT_TRUE(res) << res.error();
  EXPECT_NE(received.find(expected), std::string::npos) << received;
}

TEST_F(LibraryIpcTest, PreviewAndDeferredImageCommands) {
  write_file(library() / "a.md", "see ![x](data:image/png;base64,AAAA)");
  auto first = invoke("document_preview", {{"path", "a.md"}});
  ASSERT_TRUE(first.first) << first.second.dump();
  EXPECT_EQ(first.second["view_type"], "markdown");
  EXPECT_TRUE(first.second["cache_key"].is_string());
  EXPECT_EQ(invoke("document_preview", {{"path", "a.md"}}).second, first.second);

  auto read = invoke("document_read_deferred_images", {{"path", "a.md"}});
  ASSERT_TRUE(read.first) << read.second.dump();
  EXPECT_EQ(read.second["deferred_image_count"], 1);
  Json id = read.second["deferred_request_id"];
  auto items = invoke("document_get_deferred_images", {{"requestId", id}});
  ASSERT_EQ(items.second.size(), 1u);
  EXPECT_EQ(items.second[0]["src"], "data:image/png;base64,AAAA");
  EXPECT_TRUE(invoke("document_clear_deferred_images", {{"requestId", id}}).second.is_null());
  EXPECT_EQ(invoke("document_get_deferred_images", {{"requestId", id}}).second, Json::array());
}

TEST_F(LibraryIpcTest, SourceCommandsCheckTheirArguments) {
  // The sources read like every other record argument.
  struct Case {
    std::string sources;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {R"([{"id":"","path":"/x"}])", "missing field `label`"},
      {R"({"id":"a"})", "invalid type: map, expected a sequence"},
      {R"([7])", "invalid type: integer `7`, expected struct DeskLibrarySource"},
      {R"([{"id":"a","label":"L","path":1}])", "invalid type: integer `1`, expected a string"},
      {R"([["a","L","/x",null,1]])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto refused = invoke("desk_library_sources_set", Json{{"sources", Json::parse(c.sources)}});
    EXPECT_FALSE(refused.first) << c.sources;
    EXPECT_EQ(refused.second,
              "invalid args `sources` for command `desk_library_sources_set`: " + c.detail)
        << c.sources;
  }
  // A repeated key in the sent text is refused too.
  auto repeated = loopback_.send("POST", "/ipc/invoke/desk_library_sources_set",
                                 R"({"sources":[{"id":"a","id":"b","label":"L","path":"/x"}]})");
  EXPECT_EQ(repeated.body,
            R"({"ok":false,"error":"invalid args `sources` for command `desk_library_sources_set`: duplicate field `id`"})");

  EXPECT_EQ(invoke("desk_library_sources_list", {{"skipSyncWatchers", true}}).second.dump(),
            R"({"sources":[],"defaultWriterSourceId":null})");
  EXPECT_EQ(invoke("desk_library_source_cleanup_plan").second, Json::array());
  EXPECT_EQ(invoke("desk_library_source_cleanup_apply",
                   {{"aliasSourceId", "local-1"}, {"canonicalSourceId", "c"}, {"planDigest", "d"}})
                .second,
            "cleanup candidate 不存在或已失效");
  EXPECT_EQ(invoke("desk_library_source_remove", {{"sourceId", "x"}}).second, "资料库 source 不存在");
  // The array form of a record is a record.
  const auto dir = env_.root() / "array-form";
  std::filesystem::create_directories(dir);
  auto array_form = invoke("desk_library_sources_set", Json{{"sources", Json::array({Json::array({"s1", "L", dir.string(), nullptr})})}});
  EXPECT_TRUE(array_form.first) << array_form.second.dump();
}

}  // namespace
}  // namespace kyv::doc_store
