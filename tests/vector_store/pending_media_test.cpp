// The two stores of media pending for a request, and the display block
// appended to its answer.
#include <gtest/gtest.h>

#include "vector_store/hub_media_hooks.h"
#include "vector_store/pending_media.h"

namespace kyv::vector_store {
namespace {

namespace display = rag_pending_media_store_display;

RidorIdedaDisplayItem item(std::string url, std::string title = "t", std::string kind = "image") {
  return {std::move(title), std::move(url), std::move(kind)};
}

// Hub formatter stand-in: one line per item, so tests see which items went in.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    update_hub_media_hooks([](HubMediaHooks& h) {
      h.is_media_store_intranet_url = [](std::string_view url) { return url.starts_with("http://10.0.0.9/"); };
      h.format_merged_display_markdown = [](const std::vector<RidorIdedaDisplayItem>& items) {
        std::string out = "### 预览";
        for (const auto& i : items) out += "\n- " + i.title + " " + i.url;
        return out;
      };
      h.strip_media_store_markdown_from_answer = [](std::string& answer) {
        auto at = answer.find("![m](https://hub/v1/media-store/z)");
        if (at != std::string::npos) answer.erase(at, 34);
      };
    });
  }
  void TearDown() override {
    update_hub_media_hooks([](HubMediaHooks& h) { h = {}; });
    display::clear_pending(id_);
  }
  std::string append(std::string answer) {
    display::append_to_answer(id_, answer);
    return answer;
  }
  std::vector<std::string> urls() {
    std::vector<std::string> out;
    if (auto p = display::snapshot(id_))
      for (const auto& i : p->items) out.push_back(i.url);
    return out;
  }
  const std::string id_ = "req-media";
};

TEST_F(DisplayTest, ItemsArePushedOncePerUrlKeyAndOnlyFromTheStore) {
  EXPECT_EQ(display::normalize_url_key("  HTTPS://Hub/V1/media-store/A.png// "), "https://hub/v1/media-store/a.png");
  display::push_items(" req-media ", {item("https://hub/v1/media-store/A.png"), item("https://hub/v1/media-store/a.png//"),
                                      item("https://example.com/page.png"), item(" / "),
                                      item("http://10.0.0.9/x.mp4", "v", "video")});
  display::push_items(id_, {item("HTTPS://HUB/v1/media-store/a.png")});
  display::push_items("", {item("https://hub/v1/media-store/b.png")});
  EXPECT_EQ(urls(), (std::vector<std::string>{"https://hub/v1/media-store/A.png", "http://10.0.0.9/x.mp4"}));
}

TEST_F(DisplayTest, LayoutsJoinWithOneBlankLine) {
  display::push_layout(id_, "  A\n");
  display::push_layout(id_, "   ");
  display::push_layout(id_, "\nB ");
  EXPECT_EQ(display::snapshot(id_)->layout, "A\n\nB");
}

TEST_F(DisplayTest, AnswerIsCleanedAndTheBlockAppended) {
  // Nothing pending: untouched even with play labels.
  EXPECT_EQ(append("x\n▶ 播放\n\n\n\ny"), "x\n▶ 播放\n\n\n\ny");
  display::push_layout(id_, "  ");
  EXPECT_EQ(append("x\n▶ 播放"), "x\n▶ 播放");  // blank layout, no item

  display::push_layout(id_, "L [a](https://hub/v1/media-store/a.png/)");
  display::push_items(id_, {item("https://hub/v1/media-store/A.png"), item("https://hub/v1/media-store/b.png", "bee")});
  const std::string block = "L [a](https://hub/v1/media-store/a.png/)\n\n### 预览\n- bee https://hub/v1/media-store/b.png";
  struct Case {
    std::string answer, want;
  };
  const Case cases[] = {
      {"Intro\n▶ 播放\n播放 \nSee — 播放\n\n\n\nEnd", "Intro\n\nSee\n\nEnd\n\n" + block},
      {"a：播放 - 播放", "a\n\n" + block},
      {"a - 播放：播放", "a - 播放\n\n" + block},
      {"a: 播放\r\nb - 播放", "a\nb\n\n" + block},
      {"![m](https://hub/v1/media-store/z)\n▶播放", block},
      {"", block},
  };
  for (const auto& c : cases) EXPECT_EQ(append(c.answer), c.want) << c.answer;
  // The entry stays for a second preparation.
  EXPECT_EQ(append("again"), "again\n\n" + block);
  display::clear_pending(id_);
  EXPECT_EQ(append("gone ▶ 播放"), "gone ▶ 播放");
}

TEST(VisionMedia, DrainReturnsPushOrderOnce) {
  rag_pending_vision_media::push("r-v", "data:image/png;base64,AA");
  rag_pending_vision_media::push(" r-v ", "data:video/mp4;base64,BB");
  rag_pending_vision_media::push("r-v", "  ");
  rag_pending_vision_media::push("", "data:image/png;base64,CC");
  EXPECT_EQ(rag_pending_vision_media::drain("r-v"),
            (std::vector<std::string>{"data:image/png;base64,AA", "data:video/mp4;base64,BB"}));
  EXPECT_TRUE(rag_pending_vision_media::drain("r-v").empty());
  EXPECT_TRUE(rag_pending_vision_media::drain("").empty());
}

}  // namespace
}  // namespace kyv::vector_store
