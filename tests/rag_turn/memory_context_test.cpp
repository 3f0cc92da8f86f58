// The memory and people context of a turn: which services are asked, under
// which conditions, and which of their results reach the turn.
#include <gtest/gtest.h>

#include "../doc_store/fixture.h"
#include "chat_store/chat_store.h"
#include "rag_turn/memory_context.h"
#include "rag_turn/turn_hooks.h"
#include "rag_turn/turn_prompt.h"
#include "tools_config/catalogue.h"

namespace kyv::vector_store {
namespace {

using profile_store::ProfileSubject;

class MemoryContextTest : public doc_store::testing::StoreTest {
 protected:
  void SetUp() override {
    init_with_library();
    turn_hooks::set_slots({});
    turn_hooks::update([this](turn_hooks::Slots& s) {
      s.build_contact_roster_excerpt = [this](const doc_store::AppHandle&, uint64_t budget,
                                              const std::optional<std::string>& principal) {
        calls.push_back(fmt::format("roster {} {}", budget, principal.value_or("-")));
        return std::string(" - 张三（同事，飞书） \n");
      };
      s.principal_address_value = [this](const doc_store::AppHandle&, std::string_view principal,
                                          std::string_view kind) -> Result<std::optional<std::string>> {
        calls.push_back(fmt::format("address {} {}", principal, kind));
        if (principal == "p-open") return std::optional<std::string>(" ou_123 ");
        return std::optional<std::string>();
      };
      s.build_ontology_graph_rag_context_block = [this](const doc_store::AppHandle&, std::string_view question,
                                                        const std::optional<std::string>&)
          -> Result<std::optional<std::string>> {
        calls.push_back(fmt::format("ontology {}", question));
        return fail("graph offline");
      };
      s.build_entity_fact_context_pack = [](const doc_store::AppHandle&, std::string_view,
                                            const std::optional<std::string>&, uint64_t budget)
          -> Result<turn_hooks::EntityFactPack> {
        if (budget != 4000) return fail("wrong budget");
        return turn_hooks::EntityFactPack{};
      };
      s.format_entity_fact_context_pack = [](const turn_hooks::EntityFactPack&) {
        return std::optional<std::string>("【当前事实台账】\n- 无");
      };
      s.channel_binding_by_session_id = [](const doc_store::AppHandle&, std::string_view session)
          -> Result<std::optional<turn_hooks::ChannelBinding>> {
        if (session == "feishu:c1:u1") return std::optional(turn_hooks::ChannelBinding{"writer", "  只谈工作  "});
        if (session == "feishu:c2:u1") return std::optional(turn_hooks::ChannelBinding{std::nullopt, "  "});
        return fail("no such channel");
      };
    });
  }
  void TearDown() override { turn_hooks::set_slots({}); }

  void set_flags(const std::string& session, const std::string& flags) {
    ASSERT_TRUE(chat_store::chat_session_profile_set(app_, session, "default", "1", "h", flags));
  }

  std::vector<std::string> calls;
};

TEST_F(MemoryContextTest, ContactsAndSubjectHintOnlyForDesktopSessionsWithPreferences) {
  set_flags("desktop:s1", R"({"primaryPrincipalId":" p-open "})");
  set_flags("desktop:s2", "not json");
  set_flags("desktop:s3", R"({"primaryPrincipalId":"p-none"})");
  set_flags("feishu:c1:u1", R"({"primaryPrincipalId":"p-open"})");

  auto s1 = build_memory_context(app_, "m1", "问题", std::string("desktop:s1"), std::nullopt);
  EXPECT_EQ(s1.contacts_excerpt, "【常用联系人摘录（按最近活跃排序，仅供分辨称呼与专名）】\n- 张三（同事，飞书）");
  ASSERT_TRUE(s1.subject_hint);
  EXPECT_EQ(s1.subject.kind, ProfileSubject::Kind::Peer);
  EXPECT_EQ(s1.subject.transport, "feishu");
  EXPECT_EQ(s1.subject.primary_id, "ou_123");
  EXPECT_EQ(calls, (std::vector<std::string>{"address p-open feishu_open_id", "roster 2400 p-open", "ontology 问题"}));
  EXPECT_EQ(s1.entity_facts, "【当前事实台账】\n- 无");
  EXPECT_FALSE(s1.ontology_block);

  calls.clear();
  auto s2 = build_memory_context(app_, "m2", " ", std::string("desktop:s2"), std::nullopt);
  EXPECT_TRUE(s2.contacts_excerpt);
  EXPECT_FALSE(s2.subject_hint);
  EXPECT_EQ(calls, (std::vector<std::string>{"roster 2400 -"}));  // blank question: no ontology call

  calls.clear();
  auto s3 = build_memory_context(app_, "m3", "q", std::string("desktop:s3"), std::nullopt);
  EXPECT_FALSE(s3.subject_hint);
  EXPECT_EQ(s3.subject.kind, ProfileSubject::Kind::Owner);
  EXPECT_EQ(calls[1], "roster 2400 p-none");

  calls.clear();
  auto channel = build_memory_context(app_, "m4", "q", std::string("feishu:c1:u1"), std::nullopt);
  EXPECT_FALSE(channel.contacts_excerpt);
  EXPECT_FALSE(channel.subject_hint);
  EXPECT_EQ(channel.channel_stamp, "【频道钢印】\n只谈工作\n\n冲突时以系统安全规则为准。");
  EXPECT_EQ(calls, (std::vector<std::string>{"ontology q"}));

  auto no_prefs = build_memory_context(app_, "m5", "q", std::string("desktop:none"), std::nullopt);
  EXPECT_FALSE(no_prefs.contacts_excerpt);
}

TEST_F(MemoryContextTest, ResolvedPeerSubjectWinsOverTheHintAndIsRegisteredForTheTurn) {
  set_flags("desktop:s1", R"({"primaryPrincipalId":"p-open"})");
  std::vector<std::string> registry;
  turn_hooks::update([&](turn_hooks::Slots& s) {
    s.resolve_rag_profile_subject = [](std::string_view, const std::optional<std::string>&) {
      return ProfileSubject::peer("wechat", "wx-9", "小李");
    };
    s.set_request_profile_subject = [&](std::string_view request_id, const ProfileSubject& subject) {
      registry.push_back(fmt::format("+{} {}", request_id, subject.primary_id));
      return std::shared_ptr<void>(nullptr, [&registry, id = std::string(request_id)](void*) {
        registry.push_back("-" + id);
      });
    };
  });
  {
    auto ctx = build_memory_context(app_, "m6", "q", std::string("desktop:s1"), std::nullopt);
    EXPECT_EQ(ctx.subject.primary_id, "wx-9");
    EXPECT_EQ(registry, std::vector<std::string>{"+m6 wx-9"});
  }
  EXPECT_EQ(registry, (std::vector<std::string>{"+m6 wx-9", "-m6"}));
}

TEST_F(MemoryContextTest, ChannelStampNeedsABindingWithAStamp) {
  for (std::optional<std::string> session : {std::optional<std::string>(), std::optional<std::string>("  "),
                                             std::optional<std::string>("feishu:c2:u1"),
                                             std::optional<std::string>("wechat:x:y")}) {
    EXPECT_FALSE(build_channel_stamp_section(app_, session)) << session.value_or("none");
  }
  EXPECT_TRUE(build_channel_stamp_section(app_, std::string(" feishu:c1:u1 ")));
}

TEST(ToolSet, ChoiceOnlyReplyKeepsMessagingPlanAndServerTools) {
  tools_config::ToolDefinitions tools;
  for (const char* name : {"Ka", "Fr", "Im", "Py", "mcp__srv__search", "Ws", "Hd", "Tr", "Xs"}) {
    tools.push_back(ai_client::make_tool(name, "d", SortedJson::object()));
  }
  EXPECT_EQ(tool_names_of(strip_choice_only_tools(tools)),
            (std::vector<std::string>{"Im", "Py", "mcp__srv__search", "Xs"}));
  EXPECT_EQ(std::size(kChoiceOnlyStrippedTools), 24u);
}

}  // namespace
}  // namespace kyv::vector_store
