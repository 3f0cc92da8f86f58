#include "tc/format.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <random>

#include "core/json_parse.h"
#include "core/utf8.h"

namespace kyv::tc {
namespace {

const std::string kTemplateCard =
    "---\n"
    "title: 导出订单\n"
    "kind: tech_card\n"
    "description: null\n"
    "site: 后台管理\n"
    "task: 导出本月订单\n"
    "triggers: []\n"
    "tools:\n"
    "- Ws\n"
    "preconditions: []\n"
    "confidence: 0.5\n"
    "success_count: 0\n"
    "failure_count: 0\n"
    "last_verified_at: null\n"
    "state: candidate\n"
    "---\n"
    "\n"
    "# 导出订单\n"
    "\n"
    "## 适用条件\n"
    "\n"
    "## 当前观察到的稳定特征\n"
    "\n"
    "## 操作步骤\n"
    "1. \n"
    "2. \n"
    "\n"
    "## 成功判定\n"
    "\n"
    "## 失效信号\n"
    "\n"
    "## 失效后的处理\n";

TEST(TechCardTemplate, WorkedExampleByteForByte) {
  CreateTechCardParams params{"导出订单", std::nullopt, "后台管理", "导出本月订单"};
  auto text = build_template_content(params, "order-export");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, kTemplateCard);
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 32);
  // It reads back as what it says.
  auto parsed = parse_frontmatter(*text, "order-export");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->frontmatter.tools, std::vector<std::string>{"Ws"});
  EXPECT_EQ(parsed->frontmatter.confidence, 0.5f);
  EXPECT_EQ(parsed->frontmatter.success_count, 0u);
  EXPECT_FALSE(parsed->frontmatter.description.has_value());
}

std::string card(const std::string& yaml, const std::string& body = "body") {
  return "---\n" + yaml + "\n---\n" + body;
}

struct FailCase {
  const char* name;
  std::string text;
  std::string error_prefix;
};

TEST(TechCardParse, Refusals) {
  const std::string parse_failed(kFrontmatterParseFailedPrefix);
  const std::vector<FailCase> cases = {
      {"leading blank line", "\n---\ntitle: a\n---\nb", std::string(kNoOpeningDelimiter)},
      {"leading space", " ---\ntitle: a\n---\nb", std::string(kNoOpeningDelimiter)},
      {"byte-order mark", "\xEF\xBB\xBF---\ntitle: a\n---\nb", std::string(kNoOpeningDelimiter)},
      {"too short", "---", std::string(kNoOpeningDelimiter)},
      {"no closing line", "---\n---\n", std::string(kNoClosingDelimiter)},
      {"no closing at all", "---\ntitle: a\nbody", std::string(kNoClosingDelimiter)},
      {"empty front matter", "---\n\n---\n", parse_failed},
      {"not a mapping", card("- a\n- b"), parse_failed},
      {"missing title", card("site: x"), parse_failed + "missing field `title`"},
      {"repeated key", card("title: a\nsite: x\nsite: y"), parse_failed + "duplicate field `site`"},
      {"capitalised state", card("title: a\nstate: Active"), parse_failed},
      {"title as a list", card("title: [a]"), parse_failed},
      {"null title", card("title: null"), parse_failed},
      {"count as text", card("title: a\nsuccess_count: '7'"), parse_failed},
      {"negative count", card("title: a\nfailure_count: -1"), parse_failed},
      {"count too large", card("title: a\nsuccess_count: 4294967296"), parse_failed},
      {"list as text", card("title: a\ntriggers: login"), parse_failed},
      {"confidence as word", card("title: a\nconfidence: high"), parse_failed},
      {"bad YAML", card("title: a: b"), parse_failed},
  };
  for (const auto& c : cases) {
    auto parsed = parse_frontmatter(c.text, "id");
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().rfind(c.error_prefix, 0), 0u) << c.name << ": " << parsed.error();
    if (c.error_prefix == parse_failed) {
      EXPECT_GT(parsed.error().size(), parse_failed.size()) << c.name;
    }
  }
  // The wrong kind names its key.
  auto counted = parse_frontmatter(card("title: a\nsuccess_count: '7'"), "id");
  EXPECT_NE(counted.error().find("success_count"), std::string::npos) << counted.error();
}

TEST(TechCardParse, DelimitingAndNormalising) {
  // CRLF reads like LF.
  const std::string lf = card("title: a\nsite: s", "line1\nline2");
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += "\r\n";
    else crlf += c;
  }
  auto a = parse_frontmatter(lf, "id");
  auto b = parse_frontmatter(crlf, "id");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->frontmatter, b->frontmatter);
  EXPECT_EQ(a->body, b->body);
  EXPECT_EQ(a->body, "line1\nline2");

  // Closing "\n---" at the very end: empty body.
  auto at_end = parse_frontmatter("---\ntitle: a\n---", "id");
  ASSERT_TRUE(at_end) << at_end.error();
  EXPECT_EQ(at_end->body, "");

  // Without "\n---\n", the last "\n---" closes; the body loses its leading line feeds.
  auto tricky = parse_frontmatter("---\ntitle: a\n---\t\n\nbody\n", "id");
  ASSERT_TRUE(tricky) << tricky.error();
  EXPECT_EQ(tricky->frontmatter.title, "a");
  EXPECT_EQ(tricky->body, "body");

  auto parsed = parse_frontmatter(card("title: '   '\nkind: other\ntriggers:\n- ' Login '\n- login\n- ''\n- 登录\n"
                                       "confidence: 1.7\nsuccess_count: 4294967295\nunknown: 1\nlast_verified_at: ''"),
                                  "the-id");
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& fm = parsed->frontmatter;
  EXPECT_EQ(fm.title, "the-id");
  EXPECT_EQ(fm.kind, "tech_card");
  EXPECT_EQ(fm.triggers, (std::vector<std::string>{"Login", "登录"}));
  EXPECT_EQ(fm.confidence, 1.0f);
  EXPECT_EQ(fm.success_count, 4294967295u);
  EXPECT_FALSE(fm.last_verified_at.has_value());
  EXPECT_EQ(fm.state, TechCardState::Candidate);

  auto low = parse_frontmatter(card("title: a\nconfidence: -0.2\nstate: stale"), "id");
  ASSERT_TRUE(low);
  EXPECT_EQ(low->frontmatter.confidence, 0.0f);
  EXPECT_EQ(low->frontmatter.state, TechCardState::Stale);
}

TEST(TechCardRender, BlankBodyWritesNoBodySection) {
  TechCardFrontmatter fm;
  fm.title = "t";
  auto text = render_card_content("id", fm, "  \n\t \n");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("state: candidate\n---\n")) << *text;
  auto with_body = render_card_content("id", fm, "\n\n  body  \n\n");
  ASSERT_TRUE(with_body);
  EXPECT_TRUE(with_body->ends_with("---\n\nbody\n")) << *with_body;
}

// Every value class the writer has to choose a form for.
const std::vector<std::string> kValueClasses = {
    "123", "-5", "0x1F", "1e3", ".5", "+1", "true", "False", "yes", "off", "null", "~", "NULL", "2024-01-31",
    "12:30", ".inf", ".nan", "-starts with dash", "? question", ": colon", "#hash", "'quote", "\"double",
    "a: b", "a #b", "ends with colon:", "  leading", "trailing  ", "multi\nline\ntext", "multi\n\nblank line",
    "indented\n  second", "tab\tinside", "cr\ralone", "crlf\r\ninside", std::string("ctl\x01x"), "del\x7Fx",
    "bom\xEF\xBB\xBFx", "nel\xC2\x85x", "ls\xE2\x80\xA8x", "ps\xE2\x80\xA9x", "emoji 😀 text", "中文标题",
    "it's", "back\\slash", "%percent", "@at", "`tick", "[list]", "{map}", "a,b", "*star", "&amp", "!bang",
    "|pipe", ">gt", "---", "...", "- item", "multi\nline: with\n#hash", "line\n---\nafter", "<<", "=",
    "nbsp\xC2\xA0inside", "wide　space",
};

TechCardFrontmatter with_all_texts(const std::string& v) {
  TechCardFrontmatter fm;
  fm.title = v;
  fm.description = v;
  fm.site = v;
  fm.task = v;
  fm.triggers = {v, "other"};
  fm.tools = {v};
  fm.preconditions = {"first", v};
  fm.last_verified_at = v;
  fm.confidence = 0.76f;
  fm.success_count = 3;
  fm.state = TechCardState::Replaced;
  return fm;
}

void expect_round_trip(const TechCardFrontmatter& fm, const std::string& body, const std::string& label) {
  auto text = render_card_content("card-id", fm, body);
  ASSERT_TRUE(text) << label;
  auto parsed = parse_frontmatter(*text, "card-id");
  ASSERT_TRUE(parsed) << label << ": " << parsed.error() << "\n" << *text;
  EXPECT_EQ(parsed->frontmatter, normalize_frontmatter("card-id", fm)) << label << "\n" << *text;
  EXPECT_EQ(parsed->body, std::string(utf8::trim(body))) << label;
  auto again = render_card_content("card-id", parsed->frontmatter, parsed->body);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *text) << label;
}

TEST(TechCardRender, EveryValueClassReadsBack) {
  for (const std::string& v : kValueClasses) expect_round_trip(with_all_texts(v), "# body\n\ntext", v);
  for (float confidence : {0.0f, 0.1f, 0.76f, 1.0f, 1e-7f}) {
    TechCardFrontmatter fm;
    fm.title = "c";
    fm.confidence = confidence;
    expect_round_trip(fm, "", "confidence");
  }
  TechCardFrontmatter fm;
  fm.title = "c";
  fm.confidence = 1.0f;
  auto text = render_card_content("id", fm, "");
  EXPECT_NE(text->find("confidence: 1.0\n"), std::string::npos) << *text;
  fm.confidence = 0.76f;
  text = render_card_content("id", fm, "");
  EXPECT_NE(text->find("confidence: 0.76\n"), std::string::npos) << *text;
}

TEST(TechCardRender, ChoosesTheReadableForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"导出订单", "title: 导出订单\n"},
      {"true", "title: 'true'\n"},
      {"it's: here", "title: 'it''s: here'\n"},
      {"two\nlines", "title: |-\n  two\n  lines\n"},
      {"cr\rhere", "title: \"cr\\rhere\"\n"},
      {"emoji 😀", "title: emoji 😀\n"},
  };
  for (const auto& [value, line] : cases) {
    TechCardFrontmatter fm;
    fm.title = value;
    auto text = render_card_content("id", fm, "");
    EXPECT_NE(text->find("\n" + line), std::string::npos) << *text;
  }
}

// Random texts over an alphabet of the characters that trouble YAML.
std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> kPieces = {
      "a", "Z", "0", "9", " ", " ", "\t", "\n", "\n", "\r", "\r\n", ":", ": ", "#", " #", "-", "?", "'", "\"",
      "\\", "[", "]", "{", "}", ",", "!", "&", "*", "|", ">", "%", "@", "`", "~", ".", "+", "e", "null", "true",
      "---", "...", "\x01", "\x1F", "\x7F", "\xEF\xBB\xBF", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "😀", "中",
      "\xC2\xA0", "\xE3\x80\x80", "\xC2\x9F"};
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string out;
  for (int i = length(rng); i > 0; --i) out += kPieces[pick(rng)];
  return out;
}

TEST(TechCardRender, RandomFrontMattersReadBack) {
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<int> coin(0, 1);
  std::uniform_int_distribution<int> small(0, 3);
  std::uniform_real_distribution<float> conf(-0.5f, 1.5f);
  for (int round = 0; round < 3000; ++round) {
    TechCardFrontmatter fm;
    fm.title = random_text(rng);
    if (coin(rng)) fm.kind = random_text(rng);
    if (coin(rng)) fm.description = random_text(rng);
    if (coin(rng)) fm.site = random_text(rng);
    if (coin(rng)) fm.task = random_text(rng);
    for (auto* list : {&fm.triggers, &fm.tools, &fm.preconditions})
      for (int i = small(rng); i > 0; --i) list->push_back(random_text(rng));
    if (coin(rng)) fm.confidence = conf(rng);
    if (coin(rng)) fm.success_count = static_cast<uint32_t>(rng());
    if (coin(rng)) fm.failure_count = static_cast<uint32_t>(rng());
    if (coin(rng)) fm.last_verified_at = random_text(rng);
    fm.state = static_cast<TechCardState>(small(rng));
    // Reading folds CRLF in the whole file, the body included.
    std::string body = random_text(rng);
    for (std::size_t at; (at = body.find("\r\n")) != std::string::npos;) body.erase(at, 1);
    const std::string label = "round " + std::to_string(round);
    expect_round_trip(fm, body, label);
    if (::testing::Test::HasFailure()) return;
    // The front matter alone is YAML that yaml-cpp reads.
    auto text = render_card_content("card-id", fm, body);
    const std::size_t close = text->find("\n---\n", 4);
    ASSERT_NE(close, std::string::npos) << label;
    EXPECT_NO_THROW(YAML::Load(text->substr(4, close - 4))) << label;
  }
}

TEST(TechCardParse, RandomInputsNeverCrash) {
  std::mt19937 rng(74);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 200);
  const std::string alphabet = "-:\n #'\"[]{}|>&*!?%@`~,. \ttitle";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 4000; ++round) {
    std::string text = "---\n";
    for (int i = length(rng); i > 0; --i)
      text.push_back(round % 3 == 0 ? static_cast<char>(byte(rng)) : alphabet[pick(rng)]);
    if (round % 2) text += "\n---\nbody";
    auto parsed = parse_frontmatter(text, "id");
    if (parsed) {
      auto rendered = render_card_content("id", parsed->frontmatter, parsed->body);
      ASSERT_TRUE(rendered);
    }
  }
  // Deep nesting is refused, not a stack overflow.
  auto deep = parse_frontmatter("---\ntitle: " + std::string(100000, '[') + "\n---\n", "id");
  EXPECT_FALSE(deep);
}

TEST(TechCardJson, PatchReaders) {
  const auto json = [](const char* text) { return *parse_json(text); };
  struct U32Case {
    const char* json;
    std::optional<uint32_t> value;
    const char* error;
  };
  const std::vector<U32Case> u32_cases = {
      {"null", std::nullopt, nullptr},          {"0", 0u, nullptr},
      {"4294967295", 4294967295u, nullptr},     {"4294967296", std::nullopt, "n 必须是非负整数"},
      {"-1", std::nullopt, "n 必须是非负整数"}, {"2.0", std::nullopt, "n 必须是非负整数"},
      {"1.5", std::nullopt, "n 必须是非负整数"}, {"\"7\"", std::nullopt, "n 必须是非负整数或 null"},
      {"true", std::nullopt, "n 必须是非负整数或 null"}, {"[1]", std::nullopt, "n 必须是非负整数或 null"},
  };
  for (const auto& c : u32_cases) {
    auto got = json_optional_u32(json(c.json), "n");
    if (c.error) {
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.error(), c.error) << c.json;
    } else {
      ASSERT_TRUE(got) << c.json << ": " << got.error();
      EXPECT_EQ(*got, c.value) << c.json;
    }
  }

  EXPECT_EQ(json_optional_text(json("\"  x \""), "d").value(), "x");
  EXPECT_EQ(json_optional_text(json("\"   \""), "d").value(), std::nullopt);
  EXPECT_EQ(json_optional_text(json("null"), "d").value(), std::nullopt);
  EXPECT_EQ(json_optional_text(json("1"), "d").error(), "d 必须是字符串或 null");

  EXPECT_EQ(json_required_text(json("null"), "title").error(), "title 不能为空");
  EXPECT_EQ(json_required_text(json("\" \""), "title").error(), "title 不能为空");
  EXPECT_EQ(json_required_text(json("{}"), "title").error(), "title 必须是字符串或 null");
  EXPECT_EQ(json_required_text(json("\" t \""), "title").value(), "t");

  EXPECT_EQ(json_optional_state(json("\"stale\"")).value(), TechCardState::Stale);
  EXPECT_EQ(json_optional_state(json("null")).value(), std::nullopt);
  EXPECT_EQ(json_optional_state(json("\"Active\"")).error(), "state 必须是 candidate/active/stale/replaced");
  EXPECT_EQ(json_optional_state(json("3")).error(), "state 必须是 candidate/active/stale/replaced");

  EXPECT_EQ(json_optional_string_list(json("null"), "t").value(), std::vector<std::string>{});
  EXPECT_EQ(json_optional_string_list(json("\" a \""), "t").value(), std::vector<std::string>{"a"});
  EXPECT_EQ(json_optional_string_list(json("[\"A\", \"a\", \" \", \"b\"]"), "t").value(),
            (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(json_optional_string_list(json("[\"a\", 1]"), "t").error(), "t 数组元素必须是字符串");
  EXPECT_EQ(json_optional_string_list(json("{}"), "t").error(), "t 必须是字符串数组、字符串或 null");
}

TEST(TechCardState, ReadsOnlyTheLowerCaseWords) {
  EXPECT_EQ(decode::decode<TechCardState>(Json("replaced")).value(), TechCardState::Replaced);
  EXPECT_FALSE(decode::decode<TechCardState>(Json("Active")));
  EXPECT_EQ(decode::to_json(TechCardState::Active), Json("active"));
}

}  // namespace
}  // namespace kyv::tc
