#include <gtest/gtest.h>

#include "chat_store/hooks.h"
#include "outbound_thread_policy/outbound_thread_policy.h"

namespace kyv::outbound_thread_policy {
namespace {

std::string tid(std::string_view kind, std::string_view channel, std::string_view peer) {
  return std::string(kind) + "\x1f" + std::string(channel) + "\x1f" + std::string(peer);
}

TEST(ThreadIdFromSummaryParts, ASessionOfTheSameChannelGivesItsPeer) {
  struct Case {
    std::string kind, channel, third, expected;
  };
  const std::vector<Case> cases = {
      {" feishu ", " ch1 ", " oc_9 ", tid("feishu", "ch1", "oc_9")},
      {"FEISHU", "ch1", "feishu:ch1:oc_9", tid("FEISHU", "ch1", "oc_9")},
      {"FEISHU", "ch2", "feishu:ch1:oc_9", tid("FEISHU", "ch2", "feishu:ch1:oc_9")},
      {"wechat", "wx", "feishu:wx:u7", tid("wechat", "wx", "feishu:wx:u7")},
      {"dingtalk", "d1", "  ", tid("dingtalk", "d1", "")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outbound_thread_id_from_summary_parts(c.kind, c.channel, c.third), c.expected) << c.third;
}

TEST(ResolveOutboundThreadId, FromTheSessionIdOfAChannelConversation) {
  const doc_store::AppHandle app;
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"feishu:ch1:oc_9", tid("feishu", "ch1", "oc_9")},
      {" feishu:ch1:oc_9:guest:u2 ", tid("feishu", "ch1", "oc_9")},
      {"my-channel:wechat::wx1::wechat:wx1:friend", tid("wechat", "wx1", "friend")},
      {"my-channel:lark::c::p", tid("lark", "c", "p")},
      {"sample-dingtalk:d:p", tid("sample-dingtalk", "d", "p")},
      {"telegram:t1:p", std::nullopt},
      {"Feishu:ch1:oc_9", std::nullopt},
      {"desktop:s1", std::nullopt},
      {"  ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [session, expected] : cases) {
    auto r = resolve_outbound_thread_id(app, session, std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, expected) << session.value_or("(none)");
  }
}

TEST(ResolveOutboundThreadId, ExplicitIdsNeedBothAndAreNotAvailableYet) {
  const doc_store::AppHandle app;
  const std::string session = "feishu:ch1:oc_9";
  auto one = resolve_outbound_thread_id(app, session, std::string("ch1"), std::string("  "));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "解析 threadId 需要同时提供 channelId 与 targetId，或提供可解析的 sessionId");
  auto both = resolve_outbound_thread_id(app, session, std::string("ch1"), std::string("oc_9"));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "outbound threads by channel and target are not available in this build");
}

TEST(ResolveOutboundThreadId, FillsTheChatStoreSlot) {
  install_chat_store_hooks();
  auto slot = chat_store::hooks().resolve_outbound_thread_id;
  ASSERT_TRUE(slot);
  auto r = slot(doc_store::AppHandle{}, "feishu:ch1:oc_9");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, tid("feishu", "ch1", "oc_9"));
  chat_store::update_hooks([](chat_store::ChatStoreHooks& h) { h.resolve_outbound_thread_id = nullptr; });
}

}  // namespace
}  // namespace kyv::outbound_thread_policy
