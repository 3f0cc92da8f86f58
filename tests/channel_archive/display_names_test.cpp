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

TEST(SpeakerBlock, ReadsOnlyTheBlockThatStartsTheText) {
  using Lines = std::optional<std::vector<std::string>>;
  std::string forty_more = "【发话人·系统注入】\n";
  for (int i = 0; i < 45; ++i) forty_more += "- k" + std::to_string(i) + "：v\n";
  const struct {
    std::string text;
    Lines expected;
  } cases[] = {
      {" \n【发话人·系统注入】  \r\n- 渠道：feishu\r\n- feishuUserId：u1\n【会话角色·系统说明】\n- actorClass：owner",
       std::vector<std::string>{"- 渠道：feishu", "- feishuUserId：u1"}},
      {"【发话人·系统注入】\n- 渠道：feishu\n   \n- actorClass：owner", std::vector<std::string>{"- 渠道：feishu"}},
      {"【发话人·系统注入】", std::vector<std::string>{}},
      {"你好\n【发话人·系统注入】\n- 渠道：feishu", std::nullopt},
      {"x【发话人·系统注入】\n- 渠道：feishu", std::nullopt},
      {"- 渠道：feishu", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(speaker_block_lines(c.text), c.expected) << c.text;
  // Only the text's first 40 lines are read: the marker and 39 fields.
  const auto capped = speaker_block_lines(forty_more);
  ASSERT_TRUE(capped);
  ASSERT_EQ(capped->size(), 39u);
  EXPECT_EQ(capped->back(), "- k38：v");
}

}  // namespace
}  // namespace kyv::channel_archive
