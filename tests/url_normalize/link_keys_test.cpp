#include <gtest/gtest.h>

#include <string>

#include "agent_report/link_keys.h"
#include "url_normalize/whatwg_url.h"

namespace kyv::agent::report {
namespace {

struct Case {
  const char* input;
  const char* normalised;  // nullptr: no normalised form
};

TEST(NormalizeUrlForDedupe, Table) {
  const Case cases[] = {
      // tracking parameters, case, default port, fragment, surrounding blanks
      {"  HTTPS://Example.COM:443/a/b?utm_source=x&id=7&Ref=y#top ", "https://example.com/a/b?id=7"},
      {"https://example.com", "https://example.com/?"},
      {"https://example.com/x?", "https://example.com/x?"},
      {"https://example.com/x", "https://example.com/x?"},
      {"http://example.com:8080/p?q=a%20b&fbclid=1", "http://example.com:8080/p?q=a+b"},
      {"https://example.com/p?x&&y=", "https://example.com/p?x=&y="},
      {"https://example.com/p?UTM_Campaign=1&utmost=2", "https://example.com/p?utmost=2"},
      {"https://x.test/a.png?spm=1&from=2&gclid=3&igshid=4&mc_cid=5&mc_eid=6&=7", "https://x.test/a.png?=7"},
      {"http://a.test:80/", "http://a.test/?"},
      {"http://a.test:443/", "http://a.test:443/?"},
      {"http://a.test:/x", "http://a.test/x?"},
      // IPv4 forms
      {"http://0x7f.1/a.png", "http://127.0.0.1/a.png?"},
      {"http://0177.0.0.1/", "http://127.0.0.1/?"},
      {"http://2130706433/", "http://127.0.0.1/?"},
      {"http://192.168.0x1/", "http://192.168.0.1/?"},
      // IPv6 compression and embedded IPv4
      {"http://[2001:DB8:0:0:0:0:0:1]:80/x", "http://[2001:db8::1]/x?"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/?"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/?"},
      {"http://[0:0:1:0:0:1:0:0]/", "http://[::1:0:0:1:0:0]/?"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/?"},
      // internationalised and percent-encoded hosts
      {"https://Bücher.example/", "https://xn--bcher-kva.example/?"},
      {"https://faß.de/", "https://xn--fa-hia.de/?"},
      {"https://BÜCHER.example/", "https://xn--bcher-kva.example/?"},
      {"https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example/?"},
      {"https://bücher。example/", "https://xn--bcher-kva.example/?"},
      {"https://例え.テスト/", "https://xn--r8jz45g.xn--zckzah/?"},
      {"http://ex%41mple.com/", "http://example.com/?"},
      // paths: dot segments (also escaped), backslashes, escaping
      {"http://a.com/b/./c/../d/%2e%2E/e", "http://a.com/b/e?"},
      {"http://a.com/b/..", "http://a.com/?"},
      {"http://a.com\\b\\c", "http://a.com/b/c?"},
      {"http:a.com/x", "http://a.com/x?"},
      {"http://a.com/a b/ü?q=ä x#f", "http://a.com/a%20b/%C3%BC?q=%C3%A4+x"},
      {"https://user:pa ss@a.com/", "https://user:pa%20ss@a.com/?"},
      {"http://a.com/x?q=1+2&r=%2B", "http://a.com/x?q=1+2&r=%2B"},
      // no normalised form
      {"ftp://a.com/x", nullptr},
      {"mailto:a@b.c", nullptr},
      {"not a url", nullptr},
      {"/relative/path", nullptr},
      {"http://", nullptr},
      {"http://a b.com/", nullptr},
      {"http://a.com:99999/", nullptr},
      {"http://a.com:8x/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://256.256.256.256/", nullptr},
      {"http://exa%00mple.com/", nullptr},
      {"http://user@/x", nullptr},
      {"https://xn--a.example/", nullptr},
  };
  for (const auto& c : cases) {
    auto got = normalize_url_for_dedupe(c.input);
    if (c.normalised == nullptr)
      EXPECT_FALSE(got) << c.input << " -> " << got.value_or("");
    else
      EXPECT_EQ(got.value_or("<none>"), c.normalised) << c.input;
  }
}

TEST(WhatwgUrl, KeepsFragmentAndQueryAsParsed) {
  auto url = url_normalize::parse_http_url("http://a.com/x?y='<z>'#z w`");
  ASSERT_TRUE(url);
  EXPECT_EQ(url_normalize::serialize(*url), "http://a.com/x?y=%27%3Cz%3E%27#z%20w%60");
}

TEST(StableHashHex, IsFnv1aAsSixteenDigits) {
  EXPECT_EQ(stable_hash_hex(""), "cbf29ce484222325");
  EXPECT_EQ(stable_hash_hex("a"), "af63dc4c8601ec8c");
}

TEST(IsReportImageUrl, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"http://", true},
      {"  https://x.test/a.png  ", true},
      {"http:/", false},
      {"https://x.test/a b.png", false},
      {"https://x.test/a\u3000b.png", false},
      {"ftp://x.test/a.png", false},
      {"https://x.test/" + std::string(2033, 'a'), true},
      {"https://x.test/" + std::string(2034, 'a'), false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_report_image_url(url), expected) << url.substr(0, 40);
}

TEST(SemanticDescription, DescribesAndCollectsTags) {
  const std::string context(300, 'c');
  auto d = semantic_description_from_context(" 猫咪 cat-photos ", "Cute_Cats | Blog blog", context,
                                             "https://x.test/img/cat.png?w=1");
  EXPECT_EQ(d.description, "与「猫咪 cat-photos」相关，来源于《Cute_Cats | Blog blog》。图片线索：cat.png。上下文摘要：" +
                               std::string(180, 'c'));
  EXPECT_EQ(d.tags, (std::vector<std::string>{"猫咪", "cat-photos", "cute_cats", "blog"}));

  std::string many;
  for (int i = 0; i < 20; ++i) many += "word" + std::to_string(i) + " ab ";
  EXPECT_EQ(semantic_description_from_context(many, "", "", "").tags.size(), 12u);
}

}  // namespace
}  // namespace kyv::agent::report
