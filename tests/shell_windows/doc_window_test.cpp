#include <gtest/gtest.h>

#include <regex>

#include "core/decode.h"
#include "core/runtime.h"
#include "fixture.h"
#include "shell_windows/doc_window.h"

namespace kyv::shell_windows {
namespace {

using testing_support::ShellFixture;

Json minimal_payload(const std::string& path) {
  return {{"path", path}, {"name", "a.md"}, {"content", "# A"}, {"dirty", false}, {"is_new", false}};
}

TEST(DocWindowPayloadReader, DefaultsAliasesAndRefusals) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"path":"p","name":"n","content":"c","dirty":true,"is_new":false})", nullptr},
      {R"({"path":"p","name":"n","content":"c","is_new":false})", "missing field `dirty`"},
      {R"({"path":"p","name":"n","content":"c","dirty":true})", "missing field `is_new`"},
      {R"({"path":"p","path":"q","name":"n","content":"c","dirty":true,"is_new":false})", "duplicate field `path`"},
      // An alias and its main key together are one field given twice.
      {R"({"path":"p","name":"n","content":"c","dirty":true,"is_new":false,
           "content_load_pending":true,"contentLoadPending":false})",
       "duplicate field `content_load_pending`"},
  };
  for (const auto& c : cases) {
    auto read = decode::decode_text<DocWindowPayload>(c.text);
    if (c.error) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_FALSE(read->read_only);
      EXPECT_FALSE(read->lock_source_mode);
      EXPECT_FALSE(read->content_load_pending);
      EXPECT_FALSE(read->file_mtime_ms);
      EXPECT_FALSE(read->base64_image_urls);
    }
  }

  auto aliased = decode::decode_text<DocWindowPayload>(
      R"({"path":"p","name":"n","content":"c","dirty":false,"is_new":true,"unknown":1,
          "contentLoadPending":true,"scrollAnchorCharOffset":-5,"file_mtime_ms":-1700000000000,
          "base64_image_urls":["data:x"]})");
  ASSERT_TRUE(aliased) << aliased.error();
  EXPECT_TRUE(aliased->content_load_pending);
  EXPECT_EQ(aliased->scroll_anchor_char_offset, -5);
  EXPECT_EQ(aliased->file_mtime_ms, -1700000000000);

  // Written back: all nineteen keys, in declaration order, absent ones null.
  Json written = decode::to_json(*aliased);
  std::vector<std::string> keys;
  for (auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "path", "name", "content", "dirty", "is_new", "source_id", "handoff_id", "source_type",
                      "base_path", "read_only", "saved_content_for_dirty_check", "initial_content_hydrated",
                      "file_mtime_ms", "deferred_image_request_id", "base64_image_urls", "source_mode",
                      "lock_source_mode", "content_load_pending", "scroll_anchor_char_offset"}));
  EXPECT_TRUE(written["source_id"].is_null());
  EXPECT_EQ(written["scroll_anchor_char_offset"], -5);
}

TEST(NormalizePathForCompare, SlashesSpacesAndCase) {
  EXPECT_EQ(normalize_path_for_compare("C:\\docs\\a.md  "), "C:/docs/a.md");
  EXPECT_EQ(normalize_path_for_compare("\u3000/docs/a.md///"), "/docs/a.md");
  EXPECT_EQ(normalize_path_for_compare("///"), "");
  EXPECT_NE(normalize_path_for_compare("/Docs/A.md"), normalize_path_for_compare("/docs/a.md"));
}

// The assistant and channel windows are built by pool jobs that borrow the
// fixture's shell: they must end before it goes.
class DocWindows : public ShellFixture {
 protected:
  void TearDown() override {
    EXPECT_TRUE(rt::wait_for_idle_pool(std::chrono::seconds(30)));
    ShellFixture::TearDown();
  }
};

TEST_F(DocWindows, CreatesWindowsWithUniqueLabelsAndHandsOverThePayload) {
  auto first = invoke("create_doc_window", {{"payload", minimal_payload("C:/docs/a.md/")}});
  auto second = invoke("create_doc_window", {{"payload", minimal_payload("/docs/b.md")}});
  ASSERT_TRUE(first.ok) << first.value;
  ASSERT_TRUE(second.ok) << second.value;
  const std::string label = first.value.get<std::string>();
  EXPECT_TRUE(std::regex_match(label, std::regex("doc-[0-9]+-[0-9]+")));
  EXPECT_NE(label, second.value.get<std::string>());

  auto window = shell.window(label);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "a.md");
  EXPECT_EQ(window->page, "index.html");
  EXPECT_EQ(window->width, 900);
  EXPECT_EQ(window->height, 700);
  EXPECT_TRUE(window->decorations);

  // The window asks for its own payload, as often as it likes; main has none.
  for (int i = 0; i < 2; ++i) {
    auto payload = invoke("get_doc_window_initial_payload", Json::object(), label);
    ASSERT_TRUE(payload.ok);
    EXPECT_EQ(payload.value["path"], "C:/docs/a.md/");
    EXPECT_EQ(payload.value.size(), 19u);
  }
  EXPECT_EQ(invoke("get_doc_window_initial_payload").value, nullptr);

  auto missing = invoke("create_doc_window", {{"payload", {{"path", "p"}, {"name", "n"}, {"content", ""}}}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("missing field `dirty`"), std::string::npos) << missing.value;
}

TEST_F(DocWindows, FocusFindsTheWindowAndTellsItWhereToScroll) {
  auto label = invoke("create_doc_window", {{"payload", minimal_payload("C:/docs/a.md/")}}).value.get<std::string>();
  take_events();

  struct Case {
    Json args;
    bool found;
    std::optional<std::string> navigate;
  };
  const Case cases[] = {
      {{{"path", "C:\\docs\\a.md  "}}, true, std::nullopt},
      {{{"path", "C:\\docs\\a.md  "}, {"scrollAnchorCharOffset", -1}}, true, std::nullopt},
      {{{"path", "C:/docs/a.md"}, {"scrollAnchorCharOffset", 0}}, true,
       R"({"path":"C:/docs/a.md","scrollAnchorCharOffset":0})"},
      {{{"path", "c:/docs/a.md"}, {"scrollAnchorCharOffset", 3}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = invoke("focus_doc_window_for_path", c.args);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, c.found) << c.args;
    auto events = take_events();
    std::vector<std::pair<std::string, Json>> expected;
    if (c.navigate) expected.emplace_back("doc-window-navigate", *c.navigate);
    EXPECT_EQ(events, expected) << c.args;
  }
  EXPECT_TRUE(shell.window(label)->focused);

  // Once the window closes its entry goes: the path is no longer open.
  ASSERT_TRUE(shell.close_window(label));
  EXPECT_EQ(invoke("focus_doc_window_for_path", {{"path", "C:/docs/a.md"}}).value, false);
  EXPECT_EQ(invoke("get_doc_window_initial_payload", Json::object(), label).value, nullptr);
}

TEST_F(DocWindows, AssistantAndChannelWindowsOpenInTheBackground) {
  auto rag1 = invoke("create_rag_window", {{"initialPayloadJson", R"({"sessionId":"s1"})"}});
  auto rag2 = invoke("create_rag_window");
  auto channel = invoke("create_channel_window", {{"initialPayloadJson", "{}"}});
  ASSERT_TRUE(rag1.ok && rag2.ok && channel.ok);
  const auto r1 = rag1.value.get<std::string>(), r2 = rag2.value.get<std::string>();
  const auto ch = channel.value.get<std::string>();
  // Two assistant windows asked for at once are two windows.
  EXPECT_TRUE(std::regex_match(r1, std::regex("rag-[0-9]+-[0-9]+")));
  EXPECT_NE(r1, r2);
  EXPECT_TRUE(std::regex_match(ch, std::regex("channel-[0-9]+-[0-9]+")));
  ASSERT_TRUE(eventually([&] { return shell.window(r1) && shell.window(r2) && shell.window(ch); }));
  EXPECT_EQ(shell.window(r1)->title, "知识助手");
  EXPECT_EQ(shell.window(r1)->width, 420);
  EXPECT_EQ(shell.window(ch)->title, "Channel 会话");
  EXPECT_EQ(shell.window(ch)->width, 960);

  EXPECT_EQ(invoke("get_rag_window_initial_session", Json::object(), r1).value, R"({"sessionId":"s1"})");
  EXPECT_EQ(invoke("get_rag_window_initial_session", Json::object(), r2).value, nullptr);
  EXPECT_EQ(invoke("get_channel_window_initial_payload", Json::object(), ch).value, "{}");
  ASSERT_TRUE(shell.close_window(r1));
  EXPECT_EQ(invoke("get_rag_window_initial_session", Json::object(), r1).value, nullptr);
}

}  // namespace
}  // namespace kyv::shell_windows
