#include "../ai_config/fixture.h"
#include "chat_store/chat_store.h"
#include "commands/router.h"
#include "doc_store/settings.h"
#include "model_fixture.h"
#include "support/fake_model_server.h"
#include "support/loopback_ipc.h"
#include "vector_store/commands.h"
#include "vector_store/file_indexer.h"
#include "vector_store/storage.h"

namespace kyv::vector_store {
namespace {

using chat_store::ChatMessage;
using kyv::testing::FakeModelServer;
using kyv::testing::FakeReply;
using kyv::testing::kEmbeddingsRoute;

ChatMessage message(std::string role, std::string content, std::optional<std::string> meta = std::nullopt) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  m.meta = std::move(meta);
  return m;
}

TEST(ChatMessageEmbedBody, Cases) {
  struct Case {
    ChatMessage m;
    std::string want;
  };
  const Case cases[] = {
      {message("user", "  hi  "), "hi"},
      {message("user", " ", R"({"deliveryVoice":{"text":"v"}})"), ""},
      {message("plan", "", R"({"deliveryCard":{"title":"T"}})"), ""},
      {message("assistant", "", R"({"deliveryCard":{"title":" T ","body":" B "}})"), "T\n\nB"},
      {message("assistant", "", R"({"deliveryCard":{"title":"T","body":3}})"), "T"},
      {message("assistant", "", R"({"deliveryCard":{"body":"B"}})"), "B"},
      {message("assistant", "", R"({"deliveryCard":{"raw":{"b":1,"a":[1,2]}}})"), R"({"b":1,"a":[1,2]})"},
      {message("assistant", "", R"({"deliveryCard":{"raw":null},"deliveryVoice":{"text":"v"}})"), ""},
      {message("assistant", "", R"({"deliveryCard":{},"deliveryVoice":{"text":" v "}})"), "v"},
      {message("assistant", "", R"({"deliveryAttachment":{"displayName":"x.pdf"}})"), "附件: x.pdf"},
      {message("assistant", "", "not json"), ""},
      {message("assistant", ""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_message_embed_body(c.m), c.want) << c.m.role << " " << c.m.meta.value_or("-");
}

TEST(FormatChatForEmbed, NewestThirtyWithinEightThousandBytes) {
  std::vector<ChatMessage> msgs;
  for (int i = 0; i < 31; ++i) msgs.push_back(message(i % 2 ? "assistant" : "user", fmt::format("m{}", i)));
  std::string text = format_chat_for_embed(msgs);
  EXPECT_TRUE(text.starts_with("助手: m1\n用户: m2\n")) << text;
  EXPECT_TRUE(text.ends_with("用户: m30\n"));
  EXPECT_EQ(format_chat_for_embed({message("user", "")}), "用户: \n");

  // "用户: " is 8 bytes, the line feed 1: a body of 7991 bytes fills 8000.
  std::string exact(7991, 'x');
  EXPECT_EQ(format_chat_for_embed({message("user", "old"), message("user", exact)}).size(), 8000u);
  EXPECT_EQ(format_chat_for_embed({message("user", exact + "y")}), "");
  // An older message that no longer fits ends the walk.
  EXPECT_EQ(format_chat_for_embed({message("user", "a"), message("user", std::string(7990, 'x'))}),
            "用户: " + std::string(7990, 'x') + "\n");
}

class ChatIndexTest : public testing::ModelIndexDbTest {
 protected:
  ChatIndexTest() : router_(&shell_, &states_), loopback_(router_, shell_) { register_commands(router_); }
  void SetUp() override {
    ModelIndexDbTest::SetUp();
    install_index_writer();
    ASSERT_TRUE(loopback_.start());
  }
  void append(const std::string& session, int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(chat_store::chat_session_append(app_, session, i, i % 2 ? "assistant" : "user",
                                                  fmt::format("message number {}", i), std::nullopt, std::nullopt,
                                                  "2026-01-01T00:00:00Z", std::nullopt, std::nullopt));
  }
  Json invoke(const std::string& name, const Json& args) {
    return loopback_.answer(name, args.dump(), std::chrono::seconds(30));
  }
  commands::Router router_;
  kyv::testing::LoopbackIpc loopback_;
};

TEST_F(ChatIndexTest, SessionsOverIpc) {
  append("s1", 31);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(invoke("rag_index_chat_session", {{"sessionId", "s1"}}).dump(), R"({"ok":true,"value":null})");
  auto got = rows("__chat__", "s1");
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got[0].text.starts_with("助手: message number 1\n")) << got[0].text;
  EXPECT_EQ(got[0].offset, std::nullopt);
  for (const auto& r : got) EXPECT_EQ(r.text.find("message number 0\n"), std::string::npos);

  // A failed embedding keeps the previous rows.
  server_.push(kEmbeddingsRoute, FakeReply::error(400, "bad input"));
  Json failed = invoke("rag_index_chat_session", {{"sessionId", "s1"}});
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(rows("__chat__", "s1").size(), got.size());

  // Incognito sessions change nothing.
  append("s2", 2);
  ASSERT_TRUE(chat_store::chat_session_set_incognito(app_, "s2", true));
  size_t requests = server_.requests(kEmbeddingsRoute).size();
  EXPECT_EQ(invoke("rag_index_chat_session", {{"sessionId", "s2"}})["ok"], true);
  EXPECT_TRUE(rows("__chat__", "s2").empty());
  EXPECT_EQ(server_.requests(kEmbeddingsRoute).size(), requests);

  Json summary = invoke("rag_reindex_all_chat_vectors", Json::object());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(summary["value"].dump(), R"({"totalSessions":2,"successSessions":2,"failedSessions":0})");
  EXPECT_NE(err.find("[rag_reindex_all_chat_vectors] begin total_sessions=2\n"), std::string::npos);
  EXPECT_NE(err.find("[rag_reindex_all_chat_vectors] done total=2 success=2 failed=0\n"), std::string::npos);
  auto c = conn();
  EXPECT_EQ(storage::chunks_fts_segment_count(c).value_or(-1), 1);  // a pass over every session merges
}

TEST_F(ChatIndexTest, RagIndexOverIpc) {
  auto folder = env_.root() / "lib";
  kyv::testing::write_file(folder / "a.md", "alpha text");
  kyv::testing::write_file(folder / "sub/b.txt", "beta text");
  ::testing::internal::CaptureStderr();
  Json r = invoke("rag_index", {{"sourceId", "lib"}, {"basePath", folder.string()}, {"paths", {"a.md", "\\sub\\b.txt"}}});
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.dump(), R"({"ok":true,"value":null})");
  ASSERT_EQ(rows("lib", "a.md").size(), 1u);
  EXPECT_EQ(rows("lib", "a.md")[0].text, "资料库：lib\n标题：a.md\n\nalpha text");
  EXPECT_EQ(rows("lib", "sub/b.txt").size(), 1u);
  // The pass wrote every row, so it left the full-text index merged.
  auto c = conn();
  EXPECT_EQ(storage::chunks_fts_segment_count(c).value_or(-1), 1);
  r = invoke("rag_index", {{"sourceId", "lib"}, {"basePath", folder.string()}});
  EXPECT_EQ(r["ok"], false);
}

}  // namespace
}  // namespace kyv::vector_store
