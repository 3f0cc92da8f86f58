// The core memory pack of a turn and the profile section, with the profile
// services faked through their hooks.
#include <gtest/gtest.h>

#include "core_fakes.h"
#include "core/utf8.h"
#include "doc_store/settings.h"
#include "memory/context_pack.h"
#include "memory/core_memory.h"

namespace kyv::system_prompt_builder {
namespace {

using memory::context_pack::AuditEntry;
using profile_store::ProfileSubject;
using user_understanding::UserUnderstandingClaim;

std::vector<std::string> ids(const std::vector<AuditEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST(PromptTextHelpers, TruncateChars) {
  struct Case {
    const char* text;
    size_t n;
    const char* expected;
  };
  const Case cases[] = {
      {"甲乙丙丁", 3, "甲乙丙…"}, {"甲乙丙", 3, "甲乙丙"}, {"x", 0, "…"}, {"", 0, ""}, {"😀😀", 1, "😀…"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << c.text << " " << c.n;
}

TEST(PromptTextHelpers, EstimateTokensAndBodyKeys) {
  struct Case {
    const char* text;
    uint64_t tokens;
  };
  const Case cases[] = {{"", 0}, {"abcd", 1}, {"abcde", 2}, {"a b\n", 1}, {"中", 1}, {"中a", 2}, {" \u3000\t", 0}};
  for (const auto& c : cases) EXPECT_EQ(profile_store::estimate_tokens(c.text), c.tokens) << c.text;

  EXPECT_EQ(body_key("  Hello, World! 你好 Ⅻ ²"), "helloworld你好ⅻ²");
  EXPECT_EQ(body_key(" ,.!? "), "");
}

class CoreMemory : public memory::testing::CoreMemoryTest {
 protected:
  CoreMemoryAssembly assemble(std::optional<std::string> session, std::optional<std::string> task,
                              std::optional<std::string> memo, std::optional<std::string> card,
                              std::optional<ProfileSubject> subject, std::optional<std::string> query = "问题") {
    return assemble_core_memory(app_, session, task, memo, card, subject, query);
  }
  static UserUnderstandingClaim claim(std::string id, std::string status = "confirmed") {
    return {id, "fact", "内容" + id, std::move(status)};
  }
};

TEST_F(CoreMemory, UnderstandingSwitchIsOffOnlyForTrimmedLowerFalse) {
  std::filesystem::create_directories(env_.app_data());
  ASSERT_TRUE(doc_store::init_sqlite(env_.app_data() / doc_store::kDbFileName));
  EXPECT_TRUE(understanding_injection_enabled(app_));  // no row
  struct Case {
    const char* value;
    bool enabled;
  };
  for (const Case c : {Case{" false ", false}, Case{"False", true}, Case{"0", true}, Case{"", true}}) {
    ASSERT_TRUE(doc_store::config_set(app_, "user_understanding_prompt_enabled", c.value));
    EXPECT_EQ(understanding_injection_enabled(app_), c.enabled) << c.value;
  }
}

TEST_F(CoreMemory, SixClaimItemsAndUnconfirmedOnesTakeNoPlace) {
  fake_.claims = {claim("c1"), claim("u", "proposed"), claim("c2"), claim("c3"), claim("c4"),
                  claim("c5"), claim("blank"),         claim("c6"), claim("c7")};
  fake_.claims[6].text = "  ";
  auto out = assemble("s1", std::nullopt, std::nullopt, std::nullopt, ProfileSubject::owner());
  EXPECT_EQ(ids(out.audit.included), (std::vector<std::string>{"profile", "claim:c1", "claim:c2", "claim:c3",
                                                               "claim:c4", "claim:c5", "claim:c6"}));
  EXPECT_TRUE(out.understanding_included);
  ASSERT_EQ(out.claims.size(), 6u);
  EXPECT_EQ(out.claims[0], "fact:c1:L:3:kw+recent");
  // The profile section holds the understanding of the included claims, then
  // the profile text.
  ASSERT_TRUE(out.profile_section);
  EXPECT_EQ(*out.profile_section,
            "【对话主体画像】\n- 内容c1\n- 内容c2\n- 内容c3\n- 内容c4\n- 内容c5\n- 内容c6\n按需画像");
  // A claim item's text is "[kind] text": "[fact] 内容c1" has 11 characters.
  EXPECT_EQ(out.audit.included[1].cost, 11u);
}

TEST_F(CoreMemory, OversizedTaskCardYieldsToLaterMemo) {
  const std::string card(12001, 'k');
  const std::string memo(500, 'm');
  auto out = assemble(" desktop:s1 ", "task-1", memo, card, std::nullopt);
  EXPECT_FALSE(out.task_card_included);
  EXPECT_TRUE(out.session_memo_included);
  ASSERT_EQ(out.audit.trimmed.size(), 1u);
  EXPECT_EQ(out.audit.trimmed[0].id, "task_card");
  EXPECT_EQ(out.audit.trimmed[0].namespace_key, "task/task-1");
  EXPECT_EQ(*out.audit.trimmed[0].reason, "budget_exceeded");
  EXPECT_EQ(out.audit.used_chars, 500u);
  EXPECT_FALSE(out.profile_section);

  // The pack's audit is on file under the trimmed session.
  auto records = memory::context_pack::read_recent_context_pack_audit_records(app_, 10);
  ASSERT_TRUE(records && records->size() == 1u);
  EXPECT_EQ((*records)[0].producer, "core_memory");
  EXPECT_EQ((*records)[0].session, "desktop:s1");
  EXPECT_EQ((*records)[0].audit, out.audit);
}

TEST_F(CoreMemory, TaskCardNeedsTaskOrSessionAndFallsBackToSessionNamespace) {
  auto none = assemble(" ", std::nullopt, std::nullopt, "card", std::nullopt);
  EXPECT_TRUE(none.audit.included.empty());
  auto by_session = assemble(" s9 ", " ", "memo", " card ", std::nullopt);
  EXPECT_TRUE(by_session.task_card_included);
  EXPECT_EQ(by_session.audit.included[0].namespace_key, "session/s9");
  EXPECT_EQ(by_session.audit.included[0].cost, 4u);
  auto records = memory::context_pack::read_recent_context_pack_audit_records(app_, 10);
  ASSERT_TRUE(records && records->size() == 2u);
  EXPECT_EQ((*records)[1].session, "");  // blank session: none
}

TEST_F(CoreMemory, DynamicContextFillingTheBudgetIsTheProfileText) {
  fake_.dynamic.focus_titles = {"焦点"};
  fake_.dynamic.rendered_text = " " + std::string(4000, 'd') + " ";  // 1000 tokens
  auto out = assemble("s1", std::nullopt, std::nullopt, std::nullopt, ProfileSubject::owner());
  EXPECT_TRUE(fake_.render_budgets.empty());
  EXPECT_EQ(fake_.whole_renders, 0);
  ASSERT_TRUE(out.profile_section);
  EXPECT_EQ(*out.profile_section, "【对话主体画像】\n" + std::string(4000, 'd'));

  // With room left, the render gets what the dynamic text leaves and comes first.
  fake_.dynamic.rendered_text = std::string(400, 'd');  // 100 tokens
  fake_.claims = {claim("c1")};                          // "- 内容c1": 3 tokens
  out = assemble("s1", std::nullopt, std::nullopt, std::nullopt, ProfileSubject::owner());
  ASSERT_EQ(fake_.render_budgets.size(), 1u);
  EXPECT_EQ(fake_.render_budgets[0], 1000u - 3u - 100u);
  EXPECT_EQ(*out.profile_section, "【对话主体画像】\n- 内容c1\n按需画像\n" + std::string(400, 'd'));
}

TEST_F(CoreMemory, WithoutClaimsOrDynamicContextTheWholeProfileIsRendered) {
  auto out = assemble("s1", std::nullopt, std::nullopt, std::nullopt, ProfileSubject::owner());
  EXPECT_EQ(fake_.whole_renders, 1);
  EXPECT_TRUE(fake_.render_budgets.empty());
  EXPECT_EQ(*out.profile_section, "【对话主体画像】\n整体画像");

  // No stored profile: no profile item and no claims.
  fake_.profile_stored = false;
  fake_.claims = {claim("c1")};
  out = assemble("s1", std::nullopt, std::nullopt, std::nullopt, ProfileSubject::owner());
  EXPECT_TRUE(out.audit.included.empty());
  EXPECT_FALSE(out.profile_section);
}

TEST_F(CoreMemory, PeerSubjectUsesPeerNamespaceWithoutRosterOrClaims) {
  fake_.claims = {claim("c1")};
  fake_.roster = "【协作人名册】\n张三";
  fake_.subject_person = {"  李四是产品经理  ", " 李四 "};
  auto out = assemble("feishu:c:u1", std::nullopt, std::nullopt, std::nullopt,
                      ProfileSubject::peer("feishu", "u1", "李四"));
  EXPECT_EQ(ids(out.audit.included), (std::vector<std::string>{"profile", "person_detail:李四"}));
  for (const auto& entry : out.audit.included) EXPECT_EQ(entry.namespace_key, "peer/feishu/u1");
  EXPECT_FALSE(out.person_roster_included);
  EXPECT_FALSE(out.understanding_included);
  EXPECT_TRUE(out.person_detail_included);
  EXPECT_EQ(out.person_detail_text, "李四是产品经理");
  EXPECT_EQ(*out.profile_section, "【对话主体画像】\n整体画像");
}

TEST_F(CoreMemory, OwnerGetsRosterAndQueryPerson) {
  fake_.roster = " 【协作人名册】\n张三 ";
  fake_.query_person = {"张三：同事", "张三"};
  auto out = assemble("s1", std::nullopt, std::nullopt, std::nullopt, ProfileSubject::owner(), "张三在做什么");
  EXPECT_TRUE(out.person_roster_included);
  EXPECT_EQ(out.person_roster_text, "【协作人名册】\n张三");
  EXPECT_EQ(out.person_detail_text, "张三：同事");
  // Ordered by source and id: profile, then the detail before the roster.
  EXPECT_EQ(ids(out.audit.included), (std::vector<std::string>{"profile", "person_detail:张三", "person_roster"}));

  // A blank query looks for no person.
  out = assemble("s1", std::nullopt, std::nullopt, std::nullopt, ProfileSubject::owner(), "  ");
  EXPECT_FALSE(out.person_detail_included);
}

TEST_F(CoreMemory, ProfileSectionHoldsOnlyIncludedParts) {
  fake_.claims = {claim("c1")};
  fake_.whole_profile = std::nullopt;
  fake_.rendered_profile = std::string(200, 'p');
  // The task card leaves room for the claim item ("[fact] 内容c1", 11
  // characters) but not for the profile.
  const std::string card(12000 - 11, 'k');
  auto out = assemble("s1", "t1", std::nullopt, card, ProfileSubject::owner());
  EXPECT_TRUE(out.understanding_included);
  EXPECT_FALSE(out.profile_included);
  EXPECT_EQ(*out.profile_section, "【对话主体画像】\n- 内容c1");

  // Profile included, no claims.
  fake_.claims.clear();
  fake_.whole_profile = "画像";
  out = assemble("s1", std::nullopt, std::nullopt, std::nullopt, ProfileSubject::owner());
  EXPECT_EQ(*out.profile_section, "【对话主体画像】\n画像");

  // Neither: no section.
  out = assemble("s1", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(out.profile_section);
}

class ProfileSection : public memory::testing::CoreMemoryTest {};

TEST_F(ProfileSection, JoinsUnderstandingRenderAndDynamicText) {
  EXPECT_EQ(build_profile_section(app_, ProfileSubject::peer("wechat", "u1")), "【对话主体画像】\n按需画像");

  fake_.claims = {{"c1", "fact", "喜欢简洁", "confirmed"}};
  fake_.dynamic.todos = {{"焦点", "写报告"}};
  fake_.dynamic.rendered_text = "  今日待办  ";
  EXPECT_EQ(build_profile_section(app_, ProfileSubject::owner()), "【对话主体画像】\n- 喜欢简洁\n按需画像\n今日待办");
  // 1000 - 4 ("- 喜欢简洁") - 1 ("今日待办")
  EXPECT_EQ(fake_.render_budgets.back(), 1000u - 5u - 4u);

  fake_.rendered_profile = " ";
  fake_.claims.clear();
  fake_.dynamic = {};
  EXPECT_FALSE(build_profile_section(app_, ProfileSubject::owner()));
  fake_.profile_stored = false;
  EXPECT_FALSE(build_profile_section(app_, ProfileSubject::peer("wechat", "u1")));
}

}  // namespace
}  // namespace kyv::system_prompt_builder
