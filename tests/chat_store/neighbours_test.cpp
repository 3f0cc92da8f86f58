// Helpers of neighbouring subsystems that the store builds on.
#include <gtest/gtest.h>

#include "chat_store/neighbours.h"
#include "core/json.h"

namespace kyv {
namespace {

TEST(Neighbours, MyChannelSessionIds) {
  auto parsed = channel_archive::parse_my_channel_rag_session_id("my-channel: feishu :: c1 ::chat:9");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->transport_kind, "feishu");
  EXPECT_EQ(parsed->channel_id, "c1");
  EXPECT_EQ(parsed->transport_session_id, "chat:9");
  for (const char* bad : {"my-channel:a::b", "my-channel:a::::c", "my-channel:a::b::c::d", "channel:a::b::c", ""})
    EXPECT_FALSE(channel_archive::parse_my_channel_rag_session_id(bad)) << bad;
}

TEST(Neighbours, RawMessageIdFromMeta) {
  struct Case {
    std::optional<std::string> meta;
    const char* expected;
  } cases[] = {{std::nullopt, ""},
               {"  ", ""},
               {"not json", ""},
               {R"({"rawMessageId":" r1 "})", "r1"},
               {R"({"rawMessageId":" ","raw_message_id":"r2"})", "r2"},
               {R"({"rawMessageId":7})", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(channel_message_page::raw_message_id_from_meta(c.meta), c.expected) << c.meta.value_or("<none>");
}

TEST(Neighbours, HydrateStripDropsInlineMedia) {
  using chat_session_hydrate_strip::strip_meta_for_hydrate;
  EXPECT_EQ(strip_meta_for_hydrate(std::nullopt), std::nullopt);
  EXPECT_EQ(strip_meta_for_hydrate(" [1] "), "[1]");
  const std::string untouched = R"({"b":1, "imageUrls":["https://x/a.png"]})";
  EXPECT_EQ(strip_meta_for_hydrate(untouched), untouched);

  auto replaced = strip_meta_for_hydrate(
      R"({"imageUrls":["data:image/png;base64,AA"],"attachedDocs":[{"path":"vault/ai-writes/s/inbox/a.png"},)"
      R"({"path":"elsewhere/b.png"}],"image_urls":["data:video/mp4;base64,AA"]})");
  auto j = Json::parse(*replaced);
  EXPECT_EQ(j["imageUrls"], Json::parse(R"(["vault/ai-writes/s/inbox/a.png"])"));
  EXPECT_EQ(j["image_urls"], Json::parse(R"(["vault/ai-writes/s/inbox/a.png"])"));

  auto removed = Json::parse(*strip_meta_for_hydrate(R"({"imageUrls":["data:image/png;base64,AA"],"k":1})"));
  EXPECT_FALSE(removed.contains("imageUrls"));
  EXPECT_EQ(removed["k"], 1);

  EXPECT_EQ(chat_session_hydrate_strip::strip_content_for_hydrate("a ![p](data:image/gif;base64,R0l=) b ![q](x.png)"),
            "a ![图片] b ![q](x.png)");
}

}  // namespace
}  // namespace kyv
