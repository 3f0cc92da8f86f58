// Which platform texts may be shown as a person's name, and the body of an
// inbound message.
#include <gtest/gtest.h>

#include "channel_archive/display_names.h"

namespace kyv::channel_archive {
namespace {

TEST(DisplayNames, OpaqueTechnicalAndHumanTable) {
  const struct {
    std::string text;
    bool opaque;
    bool technical;
    bool human;
  } cases[] = {
      {"ou_abc123", true, true, false},
      {"ou_abc12", false, false, true},  // five bytes of tail
      {" oc_ab… ", true, true, false},
      {"on_x...", true, true, false},
      {"OU_abc123", false, false, true},
      {"ou_abc 123", false, false, true},
      {"u_abc1234", false, false, true},
      {"ouc_abc1234", false, false, true},
      {"ou_", false, false, true},
      {"FeiShu:c:1", false, true, false},
      {"  WECHAT:x", false, true, false},
      {"feishu", false, false, true},
      {"sample-dingtalk:a", false, true, false},
      {"dingtalk", false, false, true},
      {"", false, true, false},
      {"   ", false, true, false},
      {"Assistant", false, false, false},
      {" 王五 ", false, false, true},
      {"12345", false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_probable_feishu_style_opaque_title(c.text), c.opaque) << "opaque: " << c.text;
    EXPECT_EQ(is_probable_channel_technical_title(c.text), c.technical) << "technical: " << c.text;
    EXPECT_EQ(is_human_channel_display_name(c.text), c.human) << "human: " << c.text;
  }
}

TEST(DisplayNames, StripInboundDisplayTailKeepsWhatFollowsTheLastBracket) {
  const struct {
    std::string text;
    std::string body;
  } cases[] = {
      {"  【发送时间：10:00】\n【发话人】 你好 ", "你好"},
      {"没有标记", "没有标记"},
      {" 【只有标记】 ", "【只有标记】"},
      {"【a】正文里【b】尾巴", "尾巴"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_inbound_display_tail(c.text), c.body) << c.text;
}

}  // namespace
}  // namespace kyv::channel_archive
