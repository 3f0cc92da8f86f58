#include "tool_args/helpers.h"

#include <gtest/gtest.h>

#include <random>

namespace kyv::agent::tools::helpers {
namespace {

SortedJson j(std::string_view text) { return SortedJson::parse(text); }

TEST(JsonU64Loose, ReadsNumbersFlagsAndDecimalTexts) {
  using R = std::optional<std::uint64_t>;
  struct Case {
    SortedJson value;
    R expected;
  };
  const std::vector<Case> cases = {
      {7, 7},
      {" 42 ", 42},
      {"+5", 5},
      {"007", 7},
      {"-0", 0},
      {"-000", 0},
      {"\u3000 9\u00a0", 9},
      {"9223372036854775807", 9223372036854775807ULL},
      {"3.5", std::nullopt},
      {"1e3", std::nullopt},
      {"4 2", std::nullopt},
      {"-3", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"1_000", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {2.9, 2},
      {-0.5, 0},
      {-1.5, std::nullopt},
      {-1.0, std::nullopt},
      {100.0, 100},
      {j("1e2"), 100},
      {j("1e300"), 9223372036854775807ULL},
      {true, 1},
      {false, 0},
      {-4, std::nullopt},
      {j("18446744073709551615"), 9223372036854775807ULL},
      {j("9223372036854775808"), 9223372036854775807ULL},
      {nullptr, std::nullopt},
      {SortedJson::array({1}), std::nullopt},
      {SortedJson::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_u64_loose(c.value), c.expected) << c.value.dump();
    EXPECT_EQ(json_u64_loose(Json(c.value)), c.expected) << c.value.dump();
  }
}

TEST(JsonBoolLoose, ReadsFlagsNumbersAndWords) {
  using R = std::optional<bool>;
  struct Case {
    SortedJson value;
    R expected;
  };
  const std::vector<Case> cases = {
      {true, true},     {false, false},    {" TRUE ", true},       {"Yes", true},  {" ON\t", true},
      {"1", true},      {"y", true},       {"0", false},           {"n", false},   {"Off", false},
      {"no", false},    {"FALSE", false},  {"yes please", std::nullopt}, {"是", std::nullopt},
      {2, true},        {-1, true},        {0.5, true},            {0.0, false},   {j("-0.0"), false},
      {0, false},       {nullptr, std::nullopt}, {"", std::nullopt}, {SortedJson::array(), std::nullopt},
      {SortedJson::object(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(json_bool_loose(c.value), c.expected) << c.value.dump();
}

TEST(ExtractJobId, JobIdDecidesWhenPresent) {
  EXPECT_EQ(extract_job_id(j(R"({"job_id":"  j-1 "})")), "j-1");
  EXPECT_EQ(extract_job_id(j(R"({"jobId":"j-2","job_id":"j-1"})")), "j-2");
  EXPECT_EQ(extract_job_id(j(R"({"jobId":5,"job_id":"j-1"})")), std::nullopt);
  EXPECT_EQ(extract_job_id(j(R"({"jobId":"   "})")), std::nullopt);
  EXPECT_EQ(extract_job_id(j(R"({"jobId":null,"job_id":"j-1"})")), std::nullopt);
  EXPECT_EQ(extract_job_id(j(R"(["j-1"])")), std::nullopt);
}

TEST(UnstringifyJson, ParsesOneLevelOfContainerText) {
  struct Case {
    SortedJson in;
    SortedJson out;
  };
  const std::vector<Case> cases = {
      {"[1, 2]", j("[1,2]")},
      {" \n {\"a\": {\"b\": \"[1]\"}} \r\n", j(R"({"a":{"b":"[1]"}})")},
      {"{not json}", "{not json}"},
      {"{\"a\":1} trailing}", "{\"a\":1} trailing}"},
      {"\"[1]\"", "\"[1]\""},
      {"5", "5"},
      {"true", "true"},
      {j(R"(["[1]","{}"])"), j(R"(["[1]","{}"])")},
      {7, 7},
      {"[", "["},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unstringify_json(c.in), c.out) << c.in.dump();
    EXPECT_EQ(unstringify_json(Json(c.in)), Json(c.out)) << c.in.dump();
  }
  // Nesting beyond the parser's depth limit stays text instead of exhausting the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(unstringify_json(SortedJson(deep)), SortedJson(deep));
}

TEST(ObjectFromMaybeStringified, ObjectsTextsAndTheWriterSalvage) {
  EXPECT_EQ(object_from_maybe_stringified(j(R"({"a":1})")), j(R"({"a":1})"));
  EXPECT_EQ(object_from_maybe_stringified(SortedJson(" {\"a\":1} ")), j(R"({"a":1})"));
  EXPECT_EQ(object_from_maybe_stringified(SortedJson("[1]")), std::nullopt);
  EXPECT_EQ(object_from_maybe_stringified(SortedJson("  ")), std::nullopt);
  EXPECT_EQ(object_from_maybe_stringified(SortedJson("x{}")), std::nullopt);
  EXPECT_EQ(object_from_maybe_stringified(SortedJson(5)), std::nullopt);

  // A file-writing payload whose content broke the JSON: a raw quote and a raw line break.
  const std::string broken = "{\"kind\": \"writer_write\", \"path\": \"notes/a.md\", \"content\": \"第一行\n他说\"好\"。\", "
                             "\"append\": true}";
  ASSERT_FALSE(SortedJson::accept(broken));
  EXPECT_EQ(object_from_maybe_stringified(SortedJson(broken)),
            (SortedJson{{"append", true}, {"content", "第一行\n他说\"好\"。"}, {"kind", "writer_write"},
                        {"path", "notes/a.md"}}));
  // No kind: the writer kind; blank path left out; "append" not a boolean left out.
  EXPECT_EQ(object_from_maybe_stringified(SortedJson("{\"path\": \" \", \"content\": \"a\"b\", \"append\": 1}")),
            (SortedJson{{"content", "a\"b"}, {"kind", "writer_write"}}));
  EXPECT_EQ(object_from_maybe_stringified(SortedJson("{\"path\": \"a.md\", \"append\": true, \"x\": \"\"\"}")),
            std::nullopt);
  EXPECT_EQ(object_from_maybe_stringified(SortedJson("{\"content\": \"  \", \"x\": \"\"\"}")), std::nullopt);
}

TEST(JsonObjectKeyAt, FindsTheKeyOnlyWhereAKeyStands) {
  const std::string text = R"({"a": "k", "k": 1})";
  // The first occurrence is a value after a colon; the second stands after a comma.
  EXPECT_EQ(json_object_key_at(text, "k"), text.find("\"k\":"));
  EXPECT_EQ(json_object_key_at(R"({ "k": 1})", "k"), 2u);
  EXPECT_EQ(json_object_key_at(R"({"a": "x"k" 1})", "k"), std::nullopt);
  EXPECT_EQ(json_object_key_at(R"({"a": [{"b": {"k": 1}}]})", "k"), std::string(R"({"a": [{"b": {)").size());
  EXPECT_EQ(json_object_key_at("\"k\": 1", "k"), std::nullopt);
  EXPECT_EQ(json_object_key_at("", "k"), std::nullopt);
}

TEST(ExtractJsonStringFieldLenient, ReadsBrokenStringValues) {
  using R = std::optional<std::string>;
  struct Case {
    std::string text;
    R expected;
  };
  const std::vector<Case> cases = {
      {R"({"c": "say "hi" now", "d": 1})", "say \"hi\" now"},
      {R"({"c": "end")", "end"},
      {R"({"c": "end"  })", "end"},
      {R"({"c": "a\nb"})", "a\nb"},
      {R"({"c": "q\"t\/s\\b\r\tz\b"})", "q\"t/s\\b\r\tzb"},
      {R"({"c": "\u4e2d\u6587"})", "中文"},
      {R"({"c": "\ud83d!"})", "d83d!"},
      {R"({"c": "\uzz"})", "zz"},
      {R"({"c": "open)", std::nullopt},
      {R"({"c": "x\)", std::nullopt},
      {R"({"c": 5})", std::nullopt},
      {R"({"c" 5})", std::nullopt},
      {R"({"c": ")", std::nullopt},
      {R"({"c": "a", "d": "b"})", "a"},
      {R"({"c": "a","b"})", "a"},
      {R"({"c": "a", b"})", "a\", b"},
      {R"({"d": "x"})", std::nullopt},
      {"{\"c\"\u3000:\u00a0\"wide\"}", "wide"},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_json_string_field_lenient(c.text, "c"), c.expected) << c.text;
}

TEST(StripBracketed, DropsClosedSpansAndKeepsAnUnclosedTail) {
  EXPECT_EQ(strip_bracketed("a<emoji:x>b<emoji:yy>c", "<emoji:", '>'), "abc");
  EXPECT_EQ(strip_bracketed("a<emoji:x>b<emoji:open", "<emoji:", '>'), "ab<emoji:open");
  EXPECT_EQ(strip_bracketed("<emoji:<emoji:x>>z", "<emoji:", '>'), ">z");
  EXPECT_EQ(strip_bracketed("plain", "<emoji:", '>'), "plain");
}

// A scheduler-like record that reads its numbers, flag and payload loosely.
struct LooseJob {
  std::optional<LooseU32> every_minutes;
  LooseOptU8 day_of_month;
  LooseOptBool enabled;
  Unstringified<std::optional<Json>> payload;
};
KYV_RECORD(LooseJob, KYV_FIELD(every_minutes, "everyMinutes"), KYV_FIELD(day_of_month, "dayOfMonth").or_default(),
           KYV_FIELD(enabled, "enabled").or_default(), KYV_FIELD(payload, "payload").or_default());

TEST(RecordFieldReaders, LooseFieldsReadAndFailWithTheirTexts) {
  auto job = decode::decode_text<LooseJob>(
      R"({"everyMinutes":"15","dayOfMonth":null,"enabled":" off ","payload":"{\"k\": [1]}"})");
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->every_minutes->value, 15u);
  EXPECT_EQ(job->day_of_month.value, std::nullopt);
  EXPECT_EQ(job->enabled.value, false);
  EXPECT_EQ(job->payload.value, Json::parse(R"({"k":[1]})"));

  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> failures = {
      {R"({"everyMinutes":-1})", "无法解析为 u32: -1"},
      {R"({"everyMinutes":4294967296})", "无法解析为 u32: 4294967296"},
      {R"({"everyMinutes":"x"})", "无法解析为 u32: \"x\""},
      {R"({"dayOfMonth":300})", "无法解析为 u8: 300"},
      {R"({"enabled":"maybe"})", "无法解析为布尔: \"maybe\""},
  };
  for (const Case& c : failures) {
    auto read = decode::decode_text<LooseJob>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error);
  }
  EXPECT_EQ(deserialize_u32_loose(Json(nullptr)).error(), "无法解析为 u32: null");
  EXPECT_EQ(deserialize_unstringify<std::vector<int>>(Json("[1, 2]")), (std::vector<int>{1, 2}));
  EXPECT_FALSE(deserialize_unstringify<std::vector<int>>(Json("[1, \"x\"]")));
  EXPECT_EQ(decode::to_json(*job)["everyMinutes"], 15);
}

TEST(NormalizeToolArgs, UnwrapsWrappedCalls) {
  struct Case {
    std::string tool;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Ws", R"({"arguments":{"q":"x"}})", R"({"q":"x"})"},
      {"Ws", R"({"name":"Ws","arguments":"{\"q\":\"x\"}"})", R"({"q":"x"})"},
      {"Ws", R"({"name":"Wv","arguments":{"q":"x"}})", R"({"arguments":{"q":"x"},"name":"Wv"})"},
      {"Ws", R"({"name":"ws","arguments":{"q":"x"}})", R"({"arguments":{"q":"x"},"name":"ws"})"},
      {"Ws", R"({"name":" Ws","arguments":{"q":"x"}})", R"({"arguments":{"q":"x"},"name":" Ws"})"},
      {"Ws", R"({"arguments":{"q":"x"},"x":1})", R"({"arguments":{"q":"x"},"x":1})"},
      {"Ws", R"({"name":"Ws","arguments":{"q":"x"},"x":1})", R"({"arguments":{"q":"x"},"name":"Ws","x":1})"},
      {"Ws", R"({"arguments":"[1]"})", R"({"arguments":"[1]"})"},
      {"Ws", R"({"arguments":"not json"})", R"({"arguments":"not json"})"},
      {"Fr ", R"({"name":"Fr","arguments":{"p":"a"}})", R"({"arguments":{"p":"a"},"name":"Fr"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalize_tool_args_for_dispatch(c.tool, j(c.in)), j(c.out)) << c.tool << " " << c.in;
}

TEST(NormalizeToolArgs, ParsesStructuralKeysAndAppliesTheDelegationAliases) {
  struct Case {
    std::string tool;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Pf", R"({"steps":" [1,2] "})", R"({"steps":[1,2]})"},
      {"Ws", R"({"steps":"[1,"})", R"({"steps":"[1,"})"},
      {"Ws", R"({"query":"{\"a\":1}"})", R"({"query":"{\"a\":1}"})"},
      {"Ws", R"({"args":"{\"a\":1}","readStepIds":"[1]","instructions":"[{}]","l":"{}"})",
       R"({"args":{"a":1},"instructions":[{}],"l":{},"readStepIds":[1]})"},
      {"D", R"({"r":"writer","g":"写周报"})", R"({"goal":"写周报","role":"writer"})"},
      {"D", R"({"role":"analyst","r":"writer"})", R"({"role":"analyst"})"},
      {"D", R"({"role":"  ","r":"writer"})", R"({"role":"writer"})"},
      {"D", R"({"role":7})", R"({"role":7})"},
      {"D", R"({"role":7,"r":[1]})", R"({"role":[1]})"},
      {"D", R"({"goal":"","g":null})", R"({"goal":null})"},
      {"Ws", R"({"r":"writer","g":"x"})", R"({"g":"x","r":"writer"})"},
      {"D", R"("text")", R"("text")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalize_tool_args_for_dispatch(c.tool, j(c.in)), j(c.out)) << c.tool << " " << c.in;
  // Every key of the table is read; nothing else is.
  for (std::string_view key : kStringifiedArgumentKeys) {
    SortedJson args = {{std::string(key), "[true]"}};
    EXPECT_EQ(normalize_tool_args_for_dispatch("x", args), (SortedJson{{std::string(key), {true}}})) << key;
  }
}

TEST(NormalizeFrAction, MapsModesToActions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" SECTION ", "section"}, {"O", "outline"}, {"", "read"},   {"r", "read"},      {" i ", "image"},
      {"s", "section"},         {"read", "read"}, {"Summary", "summary"}, {"\u3000Image\u3000", "image"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_fr_action(in), out) << in;
}

TEST(ImPayload, BodyKeyAddressesAndPassThrough) {
  struct Case {
    std::string in;
    std::string out;  // empty: the body error
  };
  const std::vector<Case> cases = {
      {R"({"text":"   "})", ""},
      {R"({"text":5,"md":"# Hi"})", ""},
      {R"({})", ""},
      {R"({"md":" # Hi "})", R"({"md":"# Hi"})"},
      {R"({"txt":"hello","markdown":"  "})", R"({"text":"hello"})"},
      {R"({"text":"t","md":"m"})", R"({"md":"t"})"},
      {R"({"text":"t","markdown":"m"})", R"({"markdown":"t"})"},
      {R"({"text":"t","channel":5,"c":"feishu"})", R"({"text":"t"})"},
      {R"({"text":"t","c":" feishu "})", R"({"channel":"feishu","text":"t"})"},
      {R"({"text":"t","chatType":" ","chat_type":" group "})", R"({"chatType":"group","text":"t"})"},
      {R"({"text":"t","sendMode":"a","send_mode":"b"})", R"({"sendMode":"a","text":"t"})"},
      {R"({"text":"t","taskId":" ","task_id":"k"})", R"({"text":"t"})"},
      {R"({"text":"t","task_id":" k "})", R"({"taskId":"k","text":"t"})"},
      {R"({"text":"t","cp":null,"to":null,"tracking":{"a":1},"zz":1})", R"({"text":"t","to":null,"tracking":{"a":1}})"},
      {R"({"text":"t","cp":{},"cardPayload":1,"title":"x","ip":"a","ips":[],"ik":"k","iks":[],"pos":"top",)"
       R"("imageLibraryPath":"p","imageLibraryPaths":[],"imageImgKey":"i","imageImgKeys":[],"imagePosition":"b",)"
       R"("p":"f","path":"g","file":"h"})",
       R"({"text":"t","cp":{},"cardPayload":1,"title":"x","ip":"a","ips":[],"ik":"k","iks":[],"pos":"top",)"
       R"("imageLibraryPath":"p","imageLibraryPaths":[],"imageImgKey":"i","imageImgKeys":[],"imagePosition":"b",)"
       R"("p":"f","path":"g","file":"h"})"},
  };
  for (const Case& c : cases) {
    auto payload = build_im_internal_dispatch_payload(j(c.in));
    if (c.out.empty()) {
      ASSERT_FALSE(payload) << c.in;
      EXPECT_EQ(payload.error(), "Im 需要 text/txt/md/markdown 正文");
    } else {
      ASSERT_TRUE(payload) << c.in;
      EXPECT_EQ(*payload, j(c.out)) << c.in;
    }
  }
}

// Random texts built from JSON-ish fragments: the readers always return.
TEST(LooseReadersFuzz, RandomInputsNeverCrash) {
  std::mt19937 rng(20251217);
  const std::vector<std::string> pieces = {"{", "}", "[", "]", "\"", "\\", "\\u", "d83d", ":", ",", " ", "\n",
                                           "content", "append", "true", "path", "kind", "中", "\xff", "0", "-"};
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    (void)extract_json_string_field_lenient(text, "content");
    (void)object_from_maybe_stringified(SortedJson(text));
    (void)unstringify_json(SortedJson(text));
    (void)json_u64_loose(SortedJson(text));
  }
}

}  // namespace
}  // namespace kyv::agent::tools::helpers
