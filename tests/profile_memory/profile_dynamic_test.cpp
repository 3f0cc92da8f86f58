// The owner's dynamic context: collection from the focus and reflection
// slots, the rendered block, question narrowing, the key sets, and the
// command as the front end reaches it.
#include <gtest/gtest.h>

#include "commands/router.h"
#include "memory/core_memory.h"
#include "platform/headless_shell.h"
#include "profile_memory/hooks.h"
#include "profile_memory/install.h"
#include "profile_memory/profile_dynamic_impl.h"
#include "profile_memory/profile_files.h"
#include "support/router_loopback.h"

namespace kyv::profile_dynamic {
namespace {

using profile_memory::DailyReflectionToday;
using profile_memory::FocusListItem;
using profile_memory::FocusWorkItem;

constexpr const char* kHeader = "近期动态（来自关注与每日小结，自动刷新）";

class ProfileDynamic : public kyv::testing::RouterOverLoopback {
 protected:
  void SetUp() override {
    profile_memory::install_hooks();
    profile_memory::register_commands(router);
    start_loopback();
  }
  void TearDown() override {
    RouterOverLoopback::TearDown();
    profile_memory::update_hooks([](profile_memory::Hooks& h) { h = {}; });
  }
  void serve(std::vector<FocusListItem> focused, std::vector<FocusWorkItem> work,
             std::optional<DailyReflectionToday> reflection = std::nullopt) {
    profile_memory::update_hooks([=](profile_memory::Hooks& h) {
      h.focus_list_internal = [focused](const doc_store::AppHandle&,
                                        std::string_view status) -> Result<std::vector<FocusListItem>> {
        if (status != "focused") return fail("unexpected status");
        return focused;
      };
      h.focus_today_work_items_internal = [work](const doc_store::AppHandle&) -> Result<std::vector<FocusWorkItem>> {
        return work;
      };
      h.daily_reflection_get_today_internal =
          [reflection](const doc_store::AppHandle&) -> Result<std::optional<DailyReflectionToday>> {
        return reflection;
      };
    });
  }
};

TEST_F(ProfileDynamic, CommandAnswersTheCollectionAndNeverFails) {
  const std::string empty = R"({"focusTitles":[],"todos":[],"renderedText":""})";
  EXPECT_EQ(loopback.value("profile_dynamic_context_get", "{}").dump(), empty);

  profile_memory::update_hooks([](profile_memory::Hooks& h) {
    h.focus_list_internal = [](const doc_store::AppHandle&, std::string_view) -> Result<std::vector<FocusListItem>> {
      return fail("focus store unreadable");
    };
    h.daily_reflection_get_today_internal =
        [](const doc_store::AppHandle&) -> Result<std::optional<DailyReflectionToday>> { return fail("locked"); };
  });
  EXPECT_EQ(loopback.value("profile_dynamic_context_get", "{}").dump(), empty);

  // Titles by their updatedAt text, greatest first: "2" sorts after "10".
  serve({{"周报系统", "10"}, {"客户拜访", "2"}}, {{"周报系统", "写周报"}});
  const Json got = loopback.value("profile_dynamic_context_get", "{}");
  EXPECT_EQ(got.dump(), R"({"focusTitles":["客户拜访","周报系统"],)"
                       R"("todos":[{"focusTitle":"周报系统","text":"写周报"}],)"
                       R"("renderedText":"近期动态（来自关注与每日小结，自动刷新）\n待办（Top5）：\n- 周报系统 → 写周报\n关注主线：客户拜访、周报系统"})");
}

TEST_F(ProfileDynamic, CollectionLimitsAndHeadings) {
  std::vector<FocusWorkItem> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back({"主线", "事项" + std::to_string(i)});
  serve({{"  ", "9"}, {" 甲项目 ", "3"}, {"乙项目", "3"}}, seven,
        DailyReflectionToday{{"p1", " ", "p3", "p4", "p5"}, {"s1", "s2", "s3", "s4"}});
  const ProfileDynamicContext c = collect(app());
  EXPECT_EQ(c.focus_titles, (std::vector<std::string>{"甲项目", "乙项目"}));  // blank dropped, ties keep order
  ASSERT_EQ(c.todos.size(), 5u);
  EXPECT_EQ(c.todos.back().text, "事项5");
  ASSERT_TRUE(c.reflection);
  EXPECT_EQ(c.reflection->today_progress.size(), 4u);  // the blank one kept
  EXPECT_EQ(c.reflection->tomorrow_suggestions.size(), 3u);
  EXPECT_EQ(c.rendered_text, std::string(kHeader) +
                                 "\n待办（Top5）：\n- 主线 → 事项1\n- 主线 → 事项2\n- 主线 → 事项3\n- 主线 → 事项4\n- 主线 → "
                                 "事项5\n关注主线：甲项目、乙项目\n今日小结：\n- 今日推进：p1\n- 今日推进：p3\n- 今日推进：p4\n"
                                 "- 明日建议：s1\n- 明日建议：s2\n- 明日建议：s3");

  // A to-do without a title still shows its heading; both reflection lists
  // empty give no reflection.
  serve({}, {{" ", "写周报"}}, DailyReflectionToday{});
  const ProfileDynamicContext bare = collect(app());
  EXPECT_FALSE(bare.reflection);
  EXPECT_EQ(bare.rendered_text, std::string(kHeader) + "\n待办（Top5）：");
  EXPECT_EQ(render_dynamic_block({}, {}, ProfileDynamicReflection{}), std::nullopt);  // header alone
  EXPECT_EQ(render_dynamic_block({}, {}, ProfileDynamicReflection{{" "}, {}}), std::string(kHeader) + "\n今日小结：");
  EXPECT_EQ(render_dynamic_block({}, {}, std::nullopt), std::nullopt);
  // The block is cut to 250 tokens.
  const auto long_block = render_dynamic_block({std::string(3000, 'x')}, {}, std::nullopt);
  ASSERT_TRUE(long_block);
  EXPECT_EQ(profile_store::estimate_tokens(*long_block), 250u);
}

TEST_F(ProfileDynamic, QuestionNarrowing) {
  serve({{"客户拜访", "2"}, {"周报系统", "1"}}, {{"周报系统", "写周报"}}, DailyReflectionToday{{"完成周报初稿"}, {"拜访客户"}});
  const ProfileDynamicContext all = collect(app());
  for (const char* q : {"", "  ", "项目进展如何"}) {
    const ProfileDynamicContext c = collect_for_query(app(), q);
    EXPECT_EQ(decode::to_json(c), decode::to_json(all)) << q;
  }
  EXPECT_EQ(decode::to_json(collect_for_query(app(), "天气")).dump(),
            R"({"focusTitles":[],"todos":[],"renderedText":""})");
  // A kept to-do keeps its focus title; the reflection keeps what scores.
  const ProfileDynamicContext weekly = collect_for_query(app(), "周报怎么写");
  EXPECT_EQ(weekly.focus_titles, (std::vector<std::string>{"周报系统"}));
  ASSERT_EQ(weekly.todos.size(), 1u);
  ASSERT_TRUE(weekly.reflection);
  EXPECT_EQ(weekly.reflection->today_progress, (std::vector<std::string>{"完成周报初稿"}));
  EXPECT_TRUE(weekly.reflection->tomorrow_suggestions.empty());
}

TEST_F(ProfileDynamic, CoreMemoryPlacesTheBlockBesideTheRealProfile) {
  profile_store::Profile owner;
  owner.persona.text = "产品经理";
  owner.focus.text = "周报系统进展如何；客户进展如何";
  ASSERT_TRUE(profile_store::write_profile(app(), profile_store::ProfileSubject::owner(), owner));
  serve({{"周报系统", "10"}, {"客户拜访", "2"}}, {{"周报系统", "写周报"}});
  const auto section = [&](std::optional<std::string> query) {
    return system_prompt_builder::assemble_core_memory(app(), "s1", std::nullopt, std::nullopt, std::nullopt,
                                                       profile_store::ProfileSubject::owner(), query)
        .profile_section.value_or("");
  };
  EXPECT_TRUE(section(std::nullopt).contains("Persona：产品经理")) << section(std::nullopt);

  // A question on progress: the block follows the profile, whose focus loses
  // what the block already says.
  const std::string progress = section("进展如何");
  const size_t persona = progress.find("Persona：产品经理");
  const size_t block = progress.find(kHeader);
  ASSERT_NE(persona, std::string::npos) << progress;
  ASSERT_NE(block, std::string::npos) << progress;
  EXPECT_LT(persona, block);
  EXPECT_TRUE(progress.contains("Focus：客户进展如何")) << progress;
  EXPECT_FALSE(progress.contains("周报系统进展如何")) << progress;

  // An unrelated question leaves the block out.
  const std::string weather = section("天气");
  EXPECT_TRUE(weather.contains("Persona：产品经理")) << weather;
  EXPECT_FALSE(weather.contains(kHeader)) << weather;
}

TEST(ProfileDynamicKeys, KeySetsAndExclusion) {
  ProfileDynamicContext c;
  c.focus_titles = {"甲", "周报 系统"};
  c.todos = {{"乙", "写周报"}, {"客户拜访", "约时间"}};
  c.reflection = ProfileDynamicReflection{{"完成初稿"}, {"  "}};
  EXPECT_EQ(focus_dedup_bodies(c), (profile_store::BodyKeySet{"周报系统", "客户拜访"}));
  EXPECT_EQ(excluded_bodies(c),
            (profile_store::BodyKeySet{"周报系统", "客户拜访", "乙", "写周报", "约时间", "完成初稿"}));

  const ProfileDynamicContext kept = exclude_bodies(c, {"甲", "写周报", "完成初稿"});
  EXPECT_EQ(kept.focus_titles, (std::vector<std::string>{"周报 系统"}));
  ASSERT_EQ(kept.todos.size(), 1u);
  EXPECT_EQ(kept.todos[0].text, "约时间");
  ASSERT_TRUE(kept.reflection);  // a blank entry has an empty key and stays
  EXPECT_TRUE(kept.reflection->today_progress.empty());
  EXPECT_EQ(kept.rendered_text,
            std::string(kHeader) + "\n待办（Top5）：\n- 客户拜访 → 约时间\n关注主线：周报 系统\n今日小结：");
  EXPECT_FALSE(exclude_bodies(c, {"完成初稿", ""}).reflection);
  EXPECT_EQ(c.todos.size(), 2u);  // the input is untouched
}

}  // namespace
}  // namespace kyv::profile_dynamic
