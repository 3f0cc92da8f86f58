#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "channel_archive/session_id.h"
#include "channel_registry/session_id.h"
#include "shell_common/session_context.h"

namespace kyv {
namespace {

using channel_archive::ChannelMemorySessionParts;
using channel_registry::ChannelSessionParts;

TEST(ChannelMemorySessionId, Parse) {
  struct Case {
    const char* id;
    std::optional<ChannelMemorySessionParts> parts;
  };
  const Case cases[] = {
      {"feishu:ch_1:oc_g:guest:ou_x", ChannelMemorySessionParts{"feishu:ch_1:oc_g", "ou_x", "guest"}},
      {"feishu: ch_1 ::oc_g:owner:x", ChannelMemorySessionParts{"feishu:ch_1:oc_g", "x", "owner"}},
      {"k:c:a:b:owner:p", ChannelMemorySessionParts{"k:c:a:b", "p", "owner"}},
      {"feishu:ch_1:guest:ou_x", std::nullopt},  // four pieces
      {"feishu:ch_1:oc_g:Owner:ou_x", std::nullopt},
      {"feishu:ch_1:oc_g:guest:", std::nullopt},  // the speaker piece is dropped when empty
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parts = channel_archive::parse_channel_memory_session_id(c.id);
    ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.id;
    if (!parts) continue;
    EXPECT_EQ(parts->transport_session_id, c.parts->transport_session_id) << c.id;
    EXPECT_EQ(parts->speaker_id, c.parts->speaker_id) << c.id;
    EXPECT_EQ(parts->role, c.parts->role) << c.id;
  }
}

TEST(ChannelSessionId, Parse) {
  struct Case {
    const char* id;
    std::optional<ChannelSessionParts> parts;
  };
  const Case cases[] = {
      {"feishu:ch_1:ou_abc", ChannelSessionParts{"feishu", "ch_1", "ou_abc"}},
      {"  feishu : ch_1 : ou_abc  ", ChannelSessionParts{"feishu", "ch_1", "ou_abc"}},
      {"feishu:ch_1:oc_g:guest:ou_x", ChannelSessionParts{"feishu", "ch_1", "oc_g"}},  // memory id
      {"kind:channel:a:b", ChannelSessionParts{"kind", "channel", "a:b"}},
      // The memory id's rebuilt transport part does not stand at its start, so
      // the whole text is split and the peer keeps the rest.
      {"feishu: ch_1 ::oc_g:owner:x", ChannelSessionParts{"feishu", "ch_1", ":oc_g:owner:x"}},
      {"feishu::x", std::nullopt},
      {"feishu:ch_1:", std::nullopt},
      {"feishu:ch_1", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parts = channel_registry::parse_channel_session_id(c.id);
    ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.id;
    if (!parts) continue;
    EXPECT_EQ(parts->kind, c.parts->kind) << c.id;
    EXPECT_EQ(parts->channel_id, c.parts->channel_id) << c.id;
    EXPECT_EQ(parts->peer, c.parts->peer) << c.id;
  }
}

TEST(SessionContext, EmptyAndDesktopForms) {
  for (auto absent : {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
                      std::optional<std::string_view>{" \t "}}) {
    auto ctx = session_context::SessionContext::parse(absent);
    EXPECT_EQ(ctx.session_id, "");
    EXPECT_EQ(ctx.memo_key, "");
    EXPECT_FALSE(ctx.is_channel);
    EXPECT_FALSE(ctx.channel_session_id.has_value());
  }
  struct Case {
    const char* id;
    const char* session_id;
    const char* memo_key;
  };
  const Case cases[] = {
      {" chat-123 ", "chat-123", "desktop:chat-123"},
      {"a:b", "a:b", "desktop:a:b"},
      {"feishu::ou_x", "feishu::ou_x", "desktop:feishu::ou_x"},  // empty middle piece
  };
  for (const auto& c : cases) {
    auto ctx = session_context::SessionContext::parse(c.id);
    EXPECT_EQ(ctx.session_id, c.session_id);
    EXPECT_EQ(ctx.memo_key, c.memo_key);
    EXPECT_FALSE(ctx.is_channel);
    EXPECT_FALSE(ctx.transport_kind || ctx.channel_id || ctx.transport_session_id || ctx.channel_session_id ||
                 ctx.actor_class || ctx.peer_id)
        << c.id;
  }
}

TEST(SessionContext, ChannelForms) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* id;
    const char* session_id;
    const char* memo_key;
    const char* kind;
    const char* channel;
    const char* transport_session;
    Opt actor_class;
    Opt peer_id;
  };
  const Case cases[] = {
      {"feishu : ch_1 : ou_x", "feishu : ch_1 : ou_x", "feishu:ch_1:ou_x", "feishu", "ch_1", "ou_x", {}, {}},
      {"wechat:ch_2:a:b:c", "wechat:ch_2:a:b:c", "wechat:ch_2:a:b:c", "wechat", "ch_2", "a:b:c", {}, {}},
      {"feishu:ch_1:oc_g:guest:ou_x", "feishu:ch_1:oc_g:guest:ou_x", "feishu:ch_1:oc_g", "feishu", "ch_1",
       "oc_g", "guest", "ou_x"},
      {"feishu: ch_1 ::oc_g:owner:x", "feishu: ch_1 ::oc_g:owner:x", "feishu:ch_1:oc_g", "feishu", "ch_1",
       "oc_g", "owner", "x"},
      // A capitalised role is no participant form: a plain channel id.
      {"feishu:ch_1:oc_g:Owner:x", "feishu:ch_1:oc_g:Owner:x", "feishu:ch_1:oc_g:Owner:x", "feishu", "ch_1",
       "oc_g:Owner:x", {}, {}},
  };
  for (const auto& c : cases) {
    auto ctx = session_context::SessionContext::parse(c.id);
    EXPECT_TRUE(ctx.is_channel) << c.id;
    EXPECT_EQ(ctx.session_id, c.session_id);
    EXPECT_EQ(ctx.memo_key, c.memo_key);
    EXPECT_EQ(ctx.channel_session_id, Opt(c.memo_key));
    EXPECT_EQ(ctx.transport_kind, Opt(c.kind));
    EXPECT_EQ(ctx.channel_id, Opt(c.channel));
    EXPECT_EQ(ctx.transport_session_id, Opt(c.transport_session));
    EXPECT_EQ(ctx.actor_class, c.actor_class) << c.id;
    EXPECT_EQ(ctx.peer_id, c.peer_id) << c.id;
  }
}

}  // namespace
}  // namespace kyv
