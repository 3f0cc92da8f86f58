#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"

namespace kyv::tc {
namespace {

using testing::card_text;

class CardStore : public testing::CardTest {};

TEST(CardIds, ValidateAndDerive) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"My Card_beta", "my-card-beta"},   {"a.b", "ab"},          {"a . b", "a-b"},
      {"  My__Card--X  ", "my-card-x"},   {"Login Flow_2 (beta)", "login-flow-2-beta"},
      {"-_lead and trail_-", "lead-and-trail"}, {"中文 abc", "abc"}, {"ÀB", "b"},
  };
  for (const auto& [text, id] : good) EXPECT_EQ(validate_card_id(text).value_or("<error>"), id) << text;
  EXPECT_EQ(validate_card_id("   ").error(), kEmptyCardId);
  EXPECT_EQ(validate_card_id("!!!").error(), kInvalidCardId);
  EXPECT_EQ(validate_card_id("中文").error(), kInvalidCardId);

  ScopedTechCardClock clock([] { return SystemTimePoint(std::chrono::seconds(1766000000)); });
  EXPECT_EQ(derive_card_id({"导出订单", std::nullopt, {}, {}}).value(), "tech-card-1766000000");
  EXPECT_EQ(derive_card_id({"Title", "", {}, {}}).error(), kEmptyCardId);
  EXPECT_EQ(derive_card_id({"Title", "Given", {}, {}}).value(), "given");
}

TEST_F(CardStore, PathsRefuseIdsThatLeaveTheirFolder) {
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", std::string("a\0b", 3)}) {
    EXPECT_EQ(draft_path(app_, id).error(), kInvalidCardId) << id;
    EXPECT_EQ(published_path(app_, id).error(), kInvalidCardId) << id;
    EXPECT_EQ(history_card_dir(app_, id).error(), kInvalidCardId) << id;
  }
  EXPECT_EQ(published_path(app_, "a..b").value(), root() / "published" / "a..b.md");
}

TEST_F(CardStore, BuiltinCardIsWrittenOnceAndNeverOverwritten) {
  ASSERT_TRUE(ensure_tech_cards_dirs(app_));
  for (const char* sub : {"published", "drafts", "history"}) EXPECT_TRUE(exists(sub)) << sub;
  const std::string builtin = read("published/website-exploration-deep-skill.md");
  EXPECT_EQ(builtin, builtin_card_text());
  auto parsed = parse_frontmatter(builtin, kBuiltinCardId);
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& fm = parsed->frontmatter;
  EXPECT_EQ(fm.title, "网站探索深度技能");
  EXPECT_EQ(fm.triggers.size(), 9u);
  EXPECT_EQ(fm.tools, (std::vector<std::string>{"Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc", "T"}));
  EXPECT_EQ(fm.preconditions.size(), 2u);
  EXPECT_EQ(fm.confidence, 0.76f);
  EXPECT_EQ(fm.state, TechCardState::Active);
  EXPECT_FALSE(fm.last_verified_at.has_value());
  EXPECT_NE(parsed->body.find("文章列表页 连续阅读 详情页 返回列表"), std::string::npos);

  write("published/website-exploration-deep-skill.md", "user text");
  ASSERT_TRUE(ensure_tech_cards_dirs(app_));
  EXPECT_EQ(read("published/website-exploration-deep-skill.md"), "user text");
  std::filesystem::remove(root() / "published/website-exploration-deep-skill.md");
  ASSERT_TRUE(ensure_tech_cards_dirs(app_));
  EXPECT_EQ(read("published/website-exploration-deep-skill.md"), builtin_card_text());
}

TEST_F(CardStore, FreshListingShowsTheBuiltinCard) {
  auto rows = list_tech_cards(app_);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  Json row = decode::to_json((*rows)[0]);
  row.erase("description");
  EXPECT_EQ(row.dump(),
            R"({"cardId":"website-exploration-deep-skill","title":"网站探索深度技能","site":"web",)"
            R"("task":"website-exploration-upgrade","state":"active","confidence":0.76,"successCount":0,)"
            R"("failureCount":0,"lastVerifiedAt":null,"hasPublished":true,"hasDraft":false,"status":"ok"})");
}

TEST_F(CardStore, CreateMakesATemplateDraft) {
  ScopedTechCardClock clock([] { return SystemTimePoint(std::chrono::seconds(1700000000)); });
  struct Case {
    CreateTechCardParams params;
    std::string result;  // the id, or the error
    bool ok;
  };
  const std::vector<Case> cases = {
      {{"Login Flow_2 (beta)", std::nullopt, "站点", std::nullopt}, "login-flow-2-beta", true},
      {{"登录流程", std::nullopt, {}, {}}, "tech-card-1700000000", true},
      {{"x", "  My__Card--X  ", {}, {}}, "my-card-x", true},
      {{"x", "!!!", {}, {}}, std::string(kInvalidCardId), false},
      {{"Usable Title", "", {}, {}}, std::string(kEmptyCardId), false},
      {{"   ", std::nullopt, {}, {}}, std::string(kEmptyTitle), false},
      {{"Login Flow_2 (beta)", std::nullopt, {}, {}}, std::string(kCardExists), false},
      {{"x", "website-exploration-deep-skill", {}, {}}, std::string(kCardExists), false},
  };
  for (const auto& c : cases) {
    auto got = create_tech_card(app_, c.params);
    if (c.ok) {
      EXPECT_EQ(got.value_or("<error: " + got.error() + ">"), c.result);
    } else {
      ASSERT_FALSE(got) << c.params.title;
      EXPECT_EQ(got.error(), c.result) << c.params.title;
    }
  }
  const auto templ = build_template_content({"Login Flow_2 (beta)", std::nullopt, "站点", std::nullopt},
                                            "login-flow-2-beta");
  EXPECT_EQ(read("drafts/login-flow-2-beta.md"), *templ);
  EXPECT_FALSE(exists("published/login-flow-2-beta.md"));
  auto rows = list_tech_cards(app_);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0].card_id, "login-flow-2-beta");
  EXPECT_EQ((*rows)[0].status, TechCardStatus::DraftOnly);
  EXPECT_EQ((*rows)[0].site, "站点");
}

TEST_F(CardStore, SaveDraftChecksAndKeepsTheTextAsSent) {
  const std::string good = "\n\n" + card_text("title: T", "body") + "\n\n";
  ASSERT_TRUE(save_tech_card_draft(app_, "c", good));
  EXPECT_EQ(get_tech_card_content(app_, "c", true).value(), good);

  const std::string head = card_text("title: T", "");
  std::string exact = head + std::string(kMaxDraftBytes - head.size(), 'x');
  struct Case {
    std::string content;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {" \n\t ", std::string(kEmptyContent)},
      {"# just markdown", std::string(kNoOpeningDelimiter)},
      {"---\ntitle: a", std::string(kNoClosingDelimiter)},
      {card_text("site: s"), "frontmatter 解析失败: missing field `title`"},
      {exact + "y", std::string(kContentTooLong)},
      {exact, ""},
  };
  for (const auto& c : cases) {
    const std::string before = read("drafts/c.md");
    auto saved = save_tech_card_draft(app_, "c", c.content);
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(read("drafts/c.md"), c.content);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.error);
      EXPECT_EQ(read("drafts/c.md"), before);
    }
  }
  EXPECT_EQ(save_tech_card_draft(app_, "../x", good).error(), kInvalidCardId);
}

TEST_F(CardStore, ContentReadChoosesTheFile) {
  write("drafts/d.md", "draft of d");
  write("drafts/both.md", "draft of both");
  write("published/both.md", "published of both");
  EXPECT_EQ(get_tech_card_content(app_, "d", false).value(), "draft of d");
  EXPECT_EQ(get_tech_card_content(app_, "both", true).value(), "draft of both");
  EXPECT_EQ(get_tech_card_content(app_, "both", false).value(), "published of both");
  EXPECT_EQ(get_tech_card_content(app_, "nope", true).error(), kCardMissing);
  for (const std::string& id : std::vector<std::string>{"../x", "a/b", std::string("a\0b", 3)})
    EXPECT_EQ(get_tech_card_content(app_, id, false).error(), kInvalidCardId);
  write_sparse("published/big.md", 20u * 1024 * 1024);
  EXPECT_EQ(get_tech_card_content(app_, "big", false).error(), "技术卡片文件过大（20 MB），超过上限 16 MB");
}

TEST_F(CardStore, ListingKeepsGoodCardsBesideUnreadableOnes) {
  ASSERT_TRUE(ensure_tech_cards_dirs(app_));
  write("published/a.md", card_text("title: A\nsuccess_count: 2\nconfidence: .nan"));
  write("drafts/a.md", card_text("title: A draft\nsite: s"));
  write("drafts/b.MD", card_text("title: B"));
  write("published/both.md", card_text("title: Both"));
  write("drafts/both.md", "not a card");
  std::filesystem::create_directories(root() / "published/c.md");
  write("published/d.md", "---\ntitle: \xFF\xFE\n---\n");
  write_sparse("drafts/e.md", 20u * 1024 * 1024);

  auto rows = list_tech_cards(app_);
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> lines;
  for (const auto& row : *rows) {
    lines.push_back(fmt::format("{} {} {} {} {} {}", row.card_id, row.title, decode::to_json(row.status).dump(),
                                row.has_published, row.has_draft, row.description.value_or("-")));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "a A draft \"ok\" true true -",
                       "both both \"invalid_content\" true true frontmatter 解析失败",
                       "c c \"invalid_content\" true false frontmatter 解析失败",
                       "d d \"invalid_content\" true false frontmatter 解析失败",
                       "e e \"invalid_content\" false true frontmatter 解析失败",
                       "website-exploration-deep-skill 网站探索深度技能 \"ok\" true false "
                       "当默认 Ws…Wc 公共规则不够覆盖当前网页任务时，用这张总卡判断是否需要升级到更深的网站探索经验，"
                       "并指导如何检索和读取相关技术卡片。",
                   }));
  // The draft's values are shown; an invalid row has nulls and zeros.
  EXPECT_EQ((*rows)[0].site, "s");
  EXPECT_EQ((*rows)[0].success_count, 0u);
  EXPECT_FALSE((*rows)[1].site.has_value());

  // A confidence that is not a number is written null.
  write("drafts/a.md", card_text("title: A\nconfidence: .nan"));
  rows = list_tech_cards(app_);
  EXPECT_EQ(decode::to_json((*rows)[0])["confidence"], nullptr);
}

TEST_F(CardStore, LoadReportsBothFiles) {
  EXPECT_EQ(load_card_content(app_, "none", true).value(), std::nullopt);
  write("published/x.md", card_text("title: Pub", "pub body"));
  write("drafts/x.md", card_text("title: Draft", "draft body"));
  auto draft = load_card_content(app_, "x", true);
  ASSERT_TRUE(draft && *draft);
  EXPECT_EQ((*draft)->frontmatter.title, "Draft");
  EXPECT_TRUE((*draft)->has_draft && (*draft)->has_published);
  auto pub = load_card_content(app_, "x", false);
  EXPECT_EQ((*pub)->body, "pub body");
  auto front = published_card_frontmatter(app_, "x");
  EXPECT_EQ((*front)->frontmatter.title, "Pub");
  write("drafts/x.md", "broken");
  EXPECT_EQ(load_card_content(app_, "x", true).error(), kNoOpeningDelimiter);
}

TEST_F(CardStore, WritesAreWholeOrNothing) {
  const std::string old_text = card_text("title: Old");
  ASSERT_TRUE(save_tech_card_draft(app_, "w", old_text));
  // A folder at the writer's temporary name makes the write fail even for root.
  std::filesystem::create_directories(root() / "drafts/w.md.tmp");
  auto saved = save_tech_card_draft(app_, "w", card_text("title: New"));
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(read("drafts/w.md"), old_text);
  std::filesystem::remove(root() / "drafts/w.md.tmp");
  auto rows = list_tech_cards(app_);
  EXPECT_EQ(rows->size(), 2u);  // w and the built-in card; no row for the temporary file

  // Two writers of one card leave one of the two complete texts.
  const std::string a = card_text("title: A", std::string(100000, 'a'));
  const std::string b = card_text("title: B", std::string(100000, 'b'));
  for (int round = 0; round < 20; ++round) {
    std::thread first([&] { EXPECT_TRUE(save_tech_card_draft(app_, "w", a)); });
    std::thread second([&] { EXPECT_TRUE(save_tech_card_draft(app_, "w", b)); });
    first.join();
    second.join();
    const std::string now = read("drafts/w.md");
    EXPECT_TRUE(now == a || now == b);
  }
}

TEST(CardStoreText, ContainsIgnoreCase) {
  EXPECT_TRUE(contains_ignore_case("Hello ÄÖ World", "äö w"));
  EXPECT_TRUE(contains_ignore_case("anything", ""));
  EXPECT_FALSE(contains_ignore_case("abc", "abd"));
}

}  // namespace
}  // namespace kyv::tc
