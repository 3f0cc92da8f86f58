// The profile block of the system prompt and the owner's one-line persona hint.
#include <gtest/gtest.h>

#include "core/files.h"
#include "platform/headless_shell.h"
#include "profile_memory/profile_render.h"
#include "support/temp_env.h"

namespace kyv::profile_store {
namespace {

Profile profile(std::string persona, std::string focus, std::string style) {
  Profile p;
  p.persona.text = std::move(persona);
  p.focus.text = std::move(focus);
  p.style.text = std::move(style);
  return p;
}

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ProfileRender, DedupTable) {
  const struct {
    const char* name;
    Profile profile;
    BodyKeySet exact;
    BodyKeySet containing;
    std::optional<std::string> expected;
  } cases[] = {
      {"empty", profile("", "", ""), {}, {}, std::nullopt},
      {"style only", profile("", "", "简洁直接"), {}, {}, "Style：简洁直接"},
      {"all three", profile("产品经理", "周报系统", "简洁"), {}, {}, "Persona：产品经理\nFocus：周报系统\nStyle：简洁"},
      {"exact drops a persona segment whatever its punctuation and case",
       profile("喜欢咖啡；Likes  Tea!", "", ""), {body_key("likes tea")}, {}, "Persona：喜欢咖啡"},
      {"containment drops focus segments only", profile("周报系统负责人", "推进周报系统上线；客户拜访", ""), {},
       {body_key("周报系统")}, "Persona：周报系统负责人\nFocus：客户拜访"},
      {"a one-character containment key drops nothing", profile("", "周报；客户", ""), {}, {"周"}, "Focus：周报；客户"},
      {"everything excluded", profile("甲乙", "", ""), {body_key("甲乙")}, {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render_for_prompt_dedup(c.profile, c.exact, c.containing, 1000), c.expected) << c.name;
}

TEST(ProfileRender, BudgetsCutSectionsAndTheWhole) {
  // Each section fills its own budget; the three labels push the whole past
  // 1000 tokens, so the plain render cuts it.
  const Profile full = profile(repeat("画", 400), repeat("关", 500), repeat("风", 300));
  const auto plain = render_for_prompt(full);
  ASSERT_TRUE(plain);
  EXPECT_EQ(estimate_tokens(*plain), 1000u);
  EXPECT_TRUE(plain->ends_with("\nStyle：" + repeat("风", 242)));

  // The focus is cut to 417 tokens before its segments are examined: a
  // dropped first segment lets nothing from beyond the cut in.
  const Profile focus = profile("", repeat("旧", 10) + "；" + repeat("新", 407) + "；尾巴", "");
  const auto cut = render_for_prompt_dedup(focus, {}, {repeat("旧", 10)}, 1000);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, "Focus：" + repeat("新", 406));  // the "；" and ten "旧" take 11 of the 417
  EXPECT_FALSE(cut->contains("尾巴"));

  // A small caller budget cuts the joined text.
  EXPECT_EQ(render_for_prompt_dedup(profile("产品经理", "", ""), {}, {}, 4), "Persona：产");
}

TEST(ProfileRender, QueryAwareNarrowsToTheQuestion) {
  const Profile p = profile("产品经理；喜欢跑步；住在杭州", "周报系统推进；跑步训练计划", "简洁；直接；幽默");
  const struct {
    const char* question;
    uint64_t budget;
    std::optional<std::string> expected;
  } cases[] = {
      {"天气如何", 1000, "Persona：产品经理\nStyle：简洁；直接"},
      {"跑步计划", 1000, "Persona：产品经理；喜欢跑步\nFocus：跑步训练计划\nStyle：简洁；直接"},
      {"天气如何", 2, "Persona"},
      {"天气如何", 0, ""},  // always cut, yet answered
  };
  for (const auto& c : cases)
    EXPECT_EQ(render_for_prompt_query_aware(p, {}, {}, c.question, c.budget), c.expected) << c.question;
  EXPECT_EQ(render_for_prompt_query_aware(profile("", "周报", ""), {}, {}, "天气", 1000), std::nullopt);
}

TEST(ProfileRender, SelectQueryRelevantSegments) {
  // Higher scores first, ties in text order, kept leading segments not repeated.
  EXPECT_EQ(select_query_relevant_segments("甲；跑步；跑步计划；乙；跑步计划", "跑步计划", 1), "甲；跑步计划；跑步");
  EXPECT_EQ(select_query_relevant_segments("甲；乙", "天气", 0), "");
  EXPECT_EQ(select_query_relevant_segments("甲；乙", "天气", 5), "甲；乙");
}

TEST(ProfileRender, OwnerPersonaHint) {
  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  ManagedStates states;
  const doc_store::AppHandle app{&shell, &states};
  const auto file = env.app_data() / "memory" / "profiles" / "owner.json";
  const auto store = [&](std::string persona) {
    Profile p = profile(std::move(persona), "", "");
    ASSERT_TRUE(files::write_json_atomic(file, decode::to_json(p), files::JsonStyle::Pretty));
  };

  EXPECT_EQ(owner_persona_one_line_hint(app), std::nullopt);  // no file
  const struct {
    std::string persona;
    std::optional<std::string> expected;
  } cases[] = {
      {"  第一行  \r\n第二行", "第一行"},
      {repeat("字", 48), repeat("字", 48)},
      {repeat("字", 49), repeat("字", 48) + "…"},
      {"   ", std::nullopt},
      {"\n第二行", "第二行"},
  };
  std::filesystem::create_directories(file.parent_path());
  for (const auto& c : cases) {
    store(c.persona);
    EXPECT_EQ(owner_persona_one_line_hint(app), c.expected) << c.persona;
  }
  kyv::testing::write_file(file, "{broken");
  EXPECT_EQ(owner_persona_one_line_hint(app), std::nullopt);
}

}  // namespace
}  // namespace kyv::profile_store
