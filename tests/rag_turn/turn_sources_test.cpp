// What a turn's tools report beside their text reaches the answer: the
// documents they read become numbered sources behind the answer's footnotes,
// and their pictures are screened and merged into the reply images.
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "loop_fixture.h"

namespace kyv::vector_store {
namespace {

std::string be32(uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}

// A data URL whose leading bytes say a PNG of the given size.
std::string png_data_url(uint32_t width, uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes += std::string("\0\0\0\x0d", 4) + "IHDR" + be32(width) + be32(height);
  bytes += std::string("\x08\x02\0\0\0", 5) + std::string(4, '\0');
  return "data:image/png;base64," + encoding::base64_encode(bytes);
}

class TurnSourcesTest : public ModelLoopTest {
 protected:
  void SetUp() override {
    ModelLoopTest::SetUp();
    agent::ToolRegistryProvider provider;
    provider.lookup = [](std::string_view name) -> std::shared_ptr<const tool_runtime_core::Tool> {
      if (name != "fs_read") return nullptr;
      return std::make_shared<RecordingTool>("fs_read", [](const Json&) {
        ToolOutcome outcome = ToolOutcome::plain("notes/plan.md: 周三发布");
        outcome.sources = {"notes/plan.md"};
        // A picture large enough to show, a thumbnail, and page furniture.
        outcome.images = {png_data_url(640, 480), png_data_url(64, 64), "https://cdn.test/logo.png"};
        return outcome;
      });
    };
    provider.with_app = [](const doc_store::AppHandle&, const ToolInvocationContext& context,
                           const std::function<ToolOutcome(const ToolInvocationContext&)>& body) {
      return body(context);
    };
    agent::install_tool_registry_provider(std::move(provider));
  }
};

TEST_F(TurnSourcesTest, ToolSourcesAndPicturesReachTheFinalAnswer) {
  server_.push_chat({.tool_calls = {{"c1", "fs_read", R"({"q":"发布"})"}}});
  server_.push_chat({.content = "周三发布[^1]。"});
  EXPECT_EQ(ask("src-1", "什么时候发布？"), (Json{{"ok", true}, {"value", nullptr}}));
  settle("m-src-1");

  const auto done = events_->named("rag-answer-done");
  ASSERT_FALSE(done.empty());
  const Json& last = done.back().payload;
  ASSERT_TRUE(last.is_array());
  ASSERT_GE(last.size(), 6u) << last.dump();
  EXPECT_EQ(last[0], "src-1");

  // The source the tool read is listed, and the answer keeps its footnote.
  const std::string answer = last[1];
  EXPECT_NE(answer.find("[^1]"), std::string::npos) << answer;
  EXPECT_NE(last[3].dump().find("notes/plan.md"), std::string::npos) << last.dump();

  // Only the picture that passes the size test is kept.
  ASSERT_TRUE(last[5].is_array()) << last.dump();
  ASSERT_EQ(last[5].size(), 1u) << last[5].dump();
  EXPECT_EQ(last[5][0], png_data_url(640, 480));
}

}  // namespace
}  // namespace kyv::vector_store
