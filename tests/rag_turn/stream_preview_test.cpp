// The stream preview as the windows see it: the chat client's visible deltas
// of a registered request arrive on /ipc/events as "rag-stream-preview".
#include <gtest/gtest.h>

#include "ai_client/chat.h"
#include "commands/router.h"
#include "rag_stream_preview/rag_stream_preview.h"
#include "rag_turn/install.h"
#include "support/chat_client_fixture.h"
#include "support/ipc_events.h"
#include "support/loopback_ipc.h"

namespace kyv::vector_store {
namespace {

using testing::IpcEventStream;

class StreamPreviewTest : public testing::ChatClientTest {
 protected:
  void SetUp() override {
    ChatClientTest::SetUp();
    install_turn_hooks();
    ASSERT_TRUE(ipc_.start());
  }

  // Emits a marker and waits for it, so every event before it has arrived.
  void settle(IpcEventStream& stream, const std::string& marker) {
    shell_.emit(marker, nullptr);
    ASSERT_TRUE(stream.wait_for_event(marker));
  }

  ai_client::ChatStreamOptions quiet_stream(std::string request_id) {
    ai_client::ChatStreamOptions options;
    options.request_id = std::move(request_id);
    options.messages = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
    options.emit_events = false;
    return options;
  }

  commands::Router router_{&shell_, &states_};
  testing::LoopbackIpc ipc_{router_, shell_};
};

TEST_F(StreamPreviewTest, VisibleDeltasOfARegisteredRequestReachTheWindowsUntilTheGuardGoes) {
  IpcEventStream stream(ipc_.port(), std::string(testing::kIpcToken));
  server_.push_chat({.content = "Hello, streaming world", .reasoning_content = "thinking hard", .stream_pieces = 4});
  {
    rag_stream_preview::RagStreamPreviewGuard guard("sp1", "  desktop:s1 ");
    std::string answer;
    ASSERT_TRUE(ai_client::chat_stream(app(), quiet_stream("sp1"), &answer));
    EXPECT_EQ(answer, "Hello, streaming world");
    settle(stream, "marker-1");
  }
  const auto previews = stream.named("rag-stream-preview");
  ASSERT_EQ(previews.size(), 4u);  // the reasoning-only deltas gave none
  std::string so_far;
  for (const auto& e : previews) {
    const Json& p = e.payload;
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p.dump().substr(0, 14), R"({"session_id":)");
    EXPECT_EQ(p["session_id"], "desktop:s1");
    EXPECT_EQ(p["request_id"], "sp1");
    ASSERT_FALSE(p["chunk"].get<std::string>().empty());
    so_far += p["chunk"].get<std::string>();
    EXPECT_EQ(p["accumulated"], so_far);
  }
  EXPECT_EQ(so_far, "Hello, streaming world");
  EXPECT_TRUE(stream.named("rag-answer-chunk").empty());

  // Guard gone: the same request id streams without previews.
  server_.push_chat({.content = "again"});
  ASSERT_TRUE(ai_client::chat_stream(app(), quiet_stream("sp1")));
  settle(stream, "marker-2");
  EXPECT_EQ(stream.named("rag-stream-preview").size(), 4u);
}

TEST(StreamPreview, RegistrationIsKeyedByTheTrimmedIdAndNeedsBothIds) {
  platform::HeadlessShell shell;
  std::vector<platform::Event> events;
  shell.subscribe([&](const platform::Event& e) { events.push_back(e); });
  const doc_store::AppHandle app{&shell, nullptr};
  {
    rag_stream_preview::RagStreamPreviewGuard blank_session("sp-blank", " \t");
    rag_stream_preview::RagStreamPreviewGuard padded(" sp2 ", " s2 ");
    rag_stream_preview::emit_if_registered(app, "sp-blank", "x", "x");
    rag_stream_preview::emit_if_registered(app, "sp2", "", "");
    rag_stream_preview::emit_if_registered(app, "sp2", "Hel", "Hel");
    rag_stream_preview::emit_if_registered(app, "sp2", "lo", "Hello");
  }
  rag_stream_preview::emit_if_registered(app, "sp2", "!", "Hello!");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload.dump(), R"({"session_id":"s2","request_id":"sp2","chunk":"Hel","accumulated":"Hel"})");
  EXPECT_EQ(events[1].payload.dump(), R"({"session_id":"s2","request_id":"sp2","chunk":"lo","accumulated":"Hello"})");
}

}  // namespace
}  // namespace kyv::vector_store
