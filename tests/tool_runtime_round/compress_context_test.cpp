#include "agent/compress_context.h"

#include "ai_client/chat.h"
#include "core/utf8.h"
#include "fixture.h"

namespace kyv::tool_runtime_round_testing {
namespace {

namespace fake = kyv::testing::chat;
using kyv::testing::FakeReply;
using kyv::testing::kChatRoute;

constexpr std::string_view kSystemText =
    "请将以下研究过程的中间输出压缩为一段简洁的摘要（200字以内），保留关键结论和数据，去除冗余叙述。"
    "只输出摘要文本，不要加标题或说明。";

class CompressContextTest : public AppFixture {
 protected:
  void SetUp() override { start_ipc(); }
};

TEST_F(CompressContextTest, LongContentSendsItsFirst6000CharactersAndTheAnswerComesBackTrimmed) {
  std::string content;
  for (int i = 0; i < 10000; ++i) content += (i % 2 ? "字" : "a");
  server_.push_chat(fake::Completion{.content = "\n\n摘要第一行\n第二行  \n"});

  Json answer = invoke("agent_compress_context", dump_compact(Json{{"content", content}}));
  EXPECT_EQ(answer, (Json{{"ok", true}, {"value", "摘要第一行\n第二行"}}));

  auto requests = server_.requests(kChatRoute);
  ASSERT_EQ(requests.size(), 1u);
  Json messages = requests[0].json()["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[0]["content"], kSystemText);
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_EQ(messages[1]["content"], "需要压缩的内容：\n\n" + std::string(utf8::prefix_chars(content, 6000)));
}

TEST_F(CompressContextTest, BlankContentAnswersEmptyWithoutARequest) {
  EXPECT_EQ(invoke("agent_compress_context", R"({"content":" \n\t　"})"), (Json{{"ok", true}, {"value", ""}}));
  EXPECT_TRUE(server_.requests(kChatRoute).empty());
}

TEST_F(CompressContextTest, MissingContentIsRefusedByTheArgumentReader) {
  EXPECT_EQ(invoke("agent_compress_context", "{}"),
            (Json{{"ok", false},
                  {"error",
                   "invalid args `content` for command `agent_compress_context`: command agent_compress_context "
                   "missing required key content"}}));
  EXPECT_TRUE(server_.requests(kChatRoute).empty());
}

TEST_F(CompressContextTest, ModelFailureRejectsWithTheChatClientsText) {
  server_.set_default(kChatRoute, FakeReply::error(500, "upstream exploded"));
  Json direct_messages = Json::array({Json{{"role", "user"}, {"content", "x"}}});
  auto direct = ai_client::chat(app(), direct_messages);
  ASSERT_FALSE(direct);

  Json answer = invoke("agent_compress_context", R"({"content":"some notes"})");
  EXPECT_EQ(answer, (Json{{"ok", false}, {"error", direct.error()}}));
}

}  // namespace
}  // namespace kyv::tool_runtime_round_testing
