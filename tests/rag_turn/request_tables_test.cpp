// The per-request tables of a turn: run preferences, host deliveries and the
// IM send log, and their clearing by the request guard.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "rag_host_delivery/rag_host_delivery.h"
#include "rag_outbound_log/rag_outbound_log.h"
#include "rag_session_prefs/rag_session_prefs.h"
#include "rag_turn/install.h"
#include "shell_common/cancel_token_store.h"

namespace kyv::vector_store {
namespace {

namespace prefs = rag_session_prefs;
namespace hd = rag_host_delivery;
namespace ol = rag_outbound_log;

TEST(RunPrefs, ProfilesFollowTheTrimmedCaseSensitiveReplyMode) {
  struct Case {
    std::optional<std::string_view> mode;
    prefs::WebImageIngestProfile want;
  };
  const prefs::WebImageIngestProfile def{8, 4, 2, 12, 48, 4}, fast{6, 3, 1, 6, 32, 0}, deep{15, 6, 3, 18, 64, 8};
  const Case cases[] = {{std::nullopt, def}, {"fast", fast}, {" fast ", fast}, {"Fast", def},
                        {"FAST", def},       {"deep", deep}, {"\u3000deep\n", deep}, {"slow", def}};
  for (const auto& c : cases) {
    prefs::RagRunPrefsGuard guard("p-mode", c.mode, true);
    EXPECT_EQ(prefs::web_image_ingest_profile("p-mode"), c.want) << (c.mode ? *c.mode : "none");
  }
}

TEST(RunPrefs, VisionSlotsAreCountedPerRequestAndDefaultsReturnAfterTheGuard) {
  {
    prefs::RagRunPrefsGuard fast("p-fast", "fast", true);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(prefs::try_consume_vision_slot("p-fast"));
  }
  {
    prefs::RagRunPrefsGuard def("p-def", std::nullopt, false);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(prefs::try_consume_vision_slot("p-def")) << i;
    EXPECT_FALSE(prefs::try_consume_vision_slot("p-def"));
    EXPECT_FALSE(prefs::try_consume_vision_slot("p-def"));
    EXPECT_FALSE(prefs::rag_show_citations_enabled("p-def"));
    EXPECT_TRUE(prefs::rag_show_citations_enabled("p-other"));
    // Ids compare byte for byte.
    EXPECT_TRUE(prefs::rag_show_citations_enabled(" p-def"));
  }
  EXPECT_TRUE(prefs::rag_show_citations_enabled("p-def"));
  EXPECT_EQ(prefs::web_image_ingest_profile("p-fast"), prefs::default_profile());
  EXPECT_TRUE(prefs::try_consume_vision_slot("p-def"));
  EXPECT_TRUE(prefs::try_consume_vision_slot("p-fast"));
}

TEST(RunPrefs, ConcurrentImagesNeverTakeMoreSlotsThanTheProfileHas) {
  prefs::RagRunPrefsGuard guard("p-par", "deep", true);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (prefs::try_consume_vision_slot("p-par")) ++granted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), 8);
}

TEST(HostDelivery, FingerprintIgnoresWrappingButNotWords) {
  // The core's short content hash is the same function, as hex.
  EXPECT_EQ(fmt::format("{:016x}", hd::fingerprint_canonical_body("")), "30406ea523c53def");
  EXPECT_EQ(fmt::format("{:016x}", hd::fingerprint_canonical_body("abc")), "ef09e0f4895a251d");
  EXPECT_EQ(fmt::format("{:016x}", hd::fingerprint_canonical_body("abc")), hash::text_fingerprint("abc"));

  const uint64_t base = hd::fingerprint_canonical_body("今天 下午三点开会");
  for (std::string_view same : {"  今天 下午三点开会\n\n", "<think>先想想</think>今天 下午三点开会",
                                "【发送时间：2026-01-02 03:04】\n今天 下午三点开会"}) {
    EXPECT_EQ(hd::fingerprint_canonical_body(same), base) << same;
  }
  for (std::string_view other : {"今天 下午四点开会", "今天  下午三点开会"}) {
    EXPECT_NE(hd::fingerprint_canonical_body(other), base) << other;
  }
}

TEST(HostDelivery, DuplicatesAreFoundPerRequestAndConversation) {
  hd::register_host_delivery(" hd1 ", " wechat:c1:u1 ", "你好\n");
  hd::register_host_delivery("hd1", "wechat:c1:u1", "你好");  // kept twice, still a duplicate
  hd::register_host_delivery("  ", "wechat:c1:u1", "x");      // ignored
  hd::register_host_delivery("hd1", " ", "x");                // ignored

  const doc_store::AppHandle app;
  auto key = hd::resolve_transport_session_for_im_dedup(app, "", "", "", " wechat:c1:u1 ");
  ASSERT_EQ(key, std::optional<std::string>("wechat:c1:u1"));
  EXPECT_TRUE(hd::is_duplicate_host_delivery("hd1", key, "你好"));
  EXPECT_FALSE(hd::is_duplicate_host_delivery("hd1", key, "你好吗"));
  EXPECT_FALSE(hd::is_duplicate_host_delivery("hd2", key, "你好"));
  EXPECT_FALSE(hd::is_duplicate_host_delivery("hd1", std::string("wechat:c1:u2"), "你好"));
  EXPECT_FALSE(hd::is_duplicate_host_delivery("hd1", std::nullopt, "你好"));

  // Without the channel registry and the target parser only full keys resolve.
  EXPECT_EQ(hd::resolve_transport_session_for_im_dedup(app, "c1", "u1", "", std::nullopt), std::nullopt);
  EXPECT_EQ(hd::resolve_transport_session_for_im_dedup(app, "", "", "", "telegram:123"), std::nullopt);
  EXPECT_EQ(hd::resolve_transport_session_for_im_dedup(app, "", "", "", "  "), std::nullopt);

  hd::clear_host_delivery(" hd1");
  EXPECT_FALSE(hd::is_duplicate_host_delivery("hd1", key, "你好"));
}

TEST(HostDelivery, InstalledLookupsDecideChannelKeys) {
  hd::set_channel_lookups({
      .channel_kind = [](const doc_store::AppHandle&, std::string_view id) -> std::optional<std::string> {
        if (id == "fs1") return std::string(" lark ");
        return std::nullopt;
      },
      .parse_outbound_send_target = [](std::string_view target) -> std::optional<hd::OutboundSendTarget> {
        if (target == "feishu:oc1") return hd::OutboundSendTarget{hd::SendPlatform::Feishu, "fs1", "oc1"};
        if (target == "dingtalk:d1") return hd::OutboundSendTarget{hd::SendPlatform::DingTalk, "nochan", "d1"};
        if (target == "telegram:t") return hd::OutboundSendTarget{hd::SendPlatform::Telegram, "tg", "t"};
        return std::nullopt;
      },
      .transport_session_id = {},
  });
  const doc_store::AppHandle app;
  struct Case {
    std::string_view channel, target, peer;
    std::optional<std::string_view> send_target;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {" fs1 ", "oc9", " u7 ", std::nullopt, "lark:fs1:u7"},  // kind trimmed, peer first
      {"fs1", " oc9 ", "", std::nullopt, "lark:fs1:oc9"},
      {"fs1", "", "", std::nullopt, std::nullopt},
      {"unknown", "x", "", std::nullopt, std::nullopt},
      {"", "", "", "feishu:oc1", "lark:fs1:oc1"},
      {"", "", "", "dingtalk:d1", "dingtalk:nochan:d1"},
      {"", "", "", "telegram:t", std::nullopt},
      {"", "", "", "a:b:c", "a:b:c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hd::resolve_transport_session_for_im_dedup(app, c.channel, c.target, c.peer, c.send_target), c.want)
        << c.channel << "|" << (c.send_target ? *c.send_target : "none");
  }
  hd::set_channel_lookups({});
}

TEST(OutboundLog, AuditAppendsTheNoteOnlyForUnloggedClaims) {
  const std::string note(ol::kUndeliveredNote);
  EXPECT_EQ(note, "\n\n（系统提示：本轮未实际投递到声明渠道；如需投递请重新调用 Im）");
  struct Case {
    std::vector<std::string_view> logged;
    std::string answer;
    bool noted;
  };
  const Case cases[] = {
      {{"feishu"}, "已发送到飞书群。", false},
      {{}, "已发送到飞书群。", true},
      {{"feishu"}, "已转给张三。飞书和微信都通知了", true},
      {{"lark"}, "已私信 LARK 用户", false},
      {{}, "已发到群里", false},
      {{}, "钉钉上有新消息", false},
      {{"in_app"}, "已发送 via WeChat", true},
      {{"Unknown", ""}, "已发送到钉钉", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = fmt::format("ol-{}", n++);
    for (auto kind : c.logged) ol::record_im_success(id, kind);
    std::string answer = c.answer;
    ol::audit_assistant_text_outbound_claims(id, answer);
    EXPECT_EQ(answer, c.noted ? c.answer + note : c.answer) << c.answer;
    ol::clear(id);
  }

  // A blank request id: never recorded, never audited.
  ol::record_im_success("  ", "feishu");
  std::string answer = "已发送到飞书";
  ol::audit_assistant_text_outbound_claims("  ", answer);
  EXPECT_EQ(answer, "已发送到飞书");
}

// The request guard clears both tables through the hooks start-up installs.
TEST(RequestGuard, DroppingTheCancelGuardClearsDeliveriesAndTheSendLog) {
  install_turn_hooks();
  ManagedStates states;
  auto store = std::make_shared<CancelTokenStore>();
  ASSERT_TRUE(states.manage<CancelTokenStore>(store));
  const std::optional<std::string> key = "feishu:c:u";
  {
    RagRequestCancelGuard guard(states, "g-clear");
    hd::register_host_delivery("g-clear", *key, "答复");
    ol::record_im_success("g-clear", "feishu");
    EXPECT_TRUE(hd::is_duplicate_host_delivery("g-clear", key, "答复"));
    std::string answer = "已发送到飞书";
    ol::audit_assistant_text_outbound_claims("g-clear", answer);
    EXPECT_EQ(answer, "已发送到飞书");
  }
  EXPECT_FALSE(hd::is_duplicate_host_delivery("g-clear", key, "答复"));
  std::string answer = "已发送到飞书";
  ol::audit_assistant_text_outbound_claims("g-clear", answer);
  EXPECT_EQ(answer, std::string("已发送到飞书") + std::string(ol::kUndeliveredNote));
}

}  // namespace
}  // namespace kyv::vector_store
