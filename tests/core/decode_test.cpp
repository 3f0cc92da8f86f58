#include "core/decode.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_parse.h"

namespace kyv::decode::fixture {

struct Inner {
  std::uint32_t n = 0;
};
KYV_RECORD(Inner, KYV_FIELD(n, "n"));

struct Sample {
  std::string name;
  std::optional<std::int64_t> limit;
  std::uint32_t retries = 3;
  std::vector<Inner> items;
  Json extra;
};
KYV_RECORD(Sample,
           KYV_FIELD(name, "name").alias("title"),
           KYV_FIELD(limit, "limit").omit_if_none(),
           KYV_FIELD(retries, "retries").or_default().alias("retry_count"),
           KYV_FIELD(items, "items").or_default(),
           KYV_FIELD(extra, "extra").or_default());

struct WithNote {
  std::optional<std::string> note;
  float ratio = 0;
};
KYV_RECORD(WithNote, KYV_FIELD(note, "note"), KYV_FIELD(ratio, "ratio").or_default());

enum class Tone { Calm, Brisk };
KYV_ENUM(Tone, {Tone::Calm, "calm"}, {Tone::Brisk, "brisk"});

enum class Solo { Only };
KYV_ENUM(Solo, {Solo::Only, "only"});

// Also read from {"name": null}.
enum class Mood { Calm, Brisk };
KYV_ENUM(Mood, {Mood::Calm, "calm"}, {Mood::Brisk, "brisk"});
KYV_ENUM_ACCEPTS_UNIT_OBJECT(Mood);

struct TextPart {
  std::string text;
};
KYV_RECORD(TextPart, KYV_FIELD(text, "text"));
struct Blank {};
KYV_RECORD(Blank);
struct ContentPart {
  std::variant<TextPart, Blank> value;
};
KYV_TAGGED(ContentPart, "type", "text", "blank");

}  // namespace kyv::decode::fixture

namespace kyv::decode {
namespace {

using namespace fixture;

// "ok" or the refusal text of reading `text` as T.
template <class T>
std::string outcome(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return "parse error: " + parsed.error();
  auto value = decode<T>(*parsed);
  return value ? "ok" : value.error();
}

struct Case {
  std::string (*run)(std::string_view);
  std::string_view json;
  std::string_view want;
};

TEST(Decode, RefusalTexts) {
  const Case cases[] = {
      // strings and booleans: never converted
      {outcome<std::string>, R"("x")", "ok"},
      {outcome<std::string>, "null", "invalid type: null, expected a string"},
      {outcome<std::string>, "5", "invalid type: integer `5`, expected a string"},
      {outcome<bool>, R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {outcome<bool>, "1", "invalid type: integer `1`, expected a boolean"},
      // every integer width at and past its edges
      {outcome<std::uint8_t>, "255", "ok"},
      {outcome<std::uint8_t>, "256", "invalid value: integer `256`, expected u8"},
      {outcome<std::uint16_t>, "65536", "invalid value: integer `65536`, expected u16"},
      {outcome<std::uint32_t>, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {outcome<std::uint64_t>, "18446744073709551615", "ok"},
      {outcome<std::uint64_t>, "-1", "invalid value: integer `-1`, expected u64"},
      {outcome<std::uint64_t>, "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {outcome<std::int8_t>, "-128", "ok"},
      {outcome<std::int8_t>, "128", "invalid value: integer `128`, expected i8"},
      {outcome<std::int8_t>, "-129", "invalid value: integer `-129`, expected i8"},
      {outcome<std::int16_t>, "32768", "invalid value: integer `32768`, expected i16"},
      {outcome<std::int32_t>, "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {outcome<std::int64_t>, "-9223372036854775808", "ok"},
      {outcome<std::int64_t>, "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {outcome<Usize>, "-1", "invalid value: integer `-1`, expected usize"},
      {outcome<Isize>, R"("1")", R"(invalid type: string "1", expected isize)"},
      // whole values written as floating point are not integers
      {outcome<std::uint32_t>, "5.0", "invalid type: floating point `5.0`, expected u32"},
      {outcome<std::uint32_t>, "5e0", "invalid type: floating point `5.0`, expected u32"},
      {outcome<std::int64_t>, "-0.5", "invalid type: floating point `-0.5`, expected i64"},
      // floats take integers, not strings
      {outcome<double>, "5", "ok"},
      {outcome<double>, R"("5")", R"(invalid type: string "5", expected f64)"},
      {outcome<float>, "true", "invalid type: boolean `true`, expected f32"},
      // strings in found texts are escaped
      {outcome<std::uint32_t>, R"("a\"b\\c\nd\te\r\u001b\u0000ü")",
       R"(invalid type: string "a\"b\\c\nd\te\r\u{1b}\0ü", expected u32)"},
      {outcome<std::uint32_t>, R"("中\u3000文\u00a0e\u0301\u200b")",
       R"(invalid type: string "中\u{3000}文\u{a0}e\u{301}\u{200b}", expected u32)"},
      // containers
      {outcome<std::vector<std::uint8_t>>, "{}", "invalid type: map, expected a sequence"},
      {outcome<std::vector<std::uint8_t>>, R"([1, "a", -1])", R"(invalid type: string "a", expected u8)"},
      {outcome<std::map<std::string, bool>>, "[]", "invalid type: sequence, expected a map"},
      {outcome<std::optional<std::uint16_t>>, "null", "ok"},
      {outcome<std::optional<std::uint16_t>>, "70000", "invalid value: integer `70000`, expected u16"},
      {outcome<Json>, "null", "ok"},
      // records as objects
      {outcome<Sample>, R"({"name":"a","unknown":{"deep":[1]}})", "ok"},
      {outcome<Sample>, "{}", "missing field `name`"},
      {outcome<Sample>, R"({"name":null})", "invalid type: null, expected a string"},
      {outcome<Sample>, R"({"name":"a","limit":null})", "ok"},
      {outcome<Sample>, R"({"name":"a","retries":null})", "invalid type: null, expected u32"},
      {outcome<Sample>, R"({"name":"a","extra":null})", "ok"},
      {outcome<Sample>, R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {outcome<Sample>, R"({"title":"a","name":"b"})", "duplicate field `name`"},
      {outcome<Sample>, R"({"name":"a","retries":1,"retry_count":2})", "duplicate field `retries`"},
      {outcome<Sample>, R"({"name":"a","junk":1,"junk":2})", "ok"},
      {outcome<Sample>, R"({"name":"a","items":[{"n":1},{"n":-1}]})",
       "invalid value: integer `-1`, expected u32"},
      {outcome<Sample>, R"({"name":"a","items":[{"n":1,"n":2}]})", "duplicate field `n`"},
      {outcome<Sample>, R"("x")", R"(invalid type: string "x", expected struct Sample)"},
      {outcome<Sample>, "7.25", "invalid type: floating point `7.25`, expected struct Sample"},
      // records as arrays, fields in declaration order
      {outcome<Sample>, R"(["a", null])", "ok"},
      {outcome<Sample>, R"(["a", 1, 2, [[4]], {}])", "ok"},
      {outcome<Sample>, "[]", "invalid length 0, expected struct Sample with 5 elements"},
      {outcome<Sample>, R"(["a"])", "invalid length 1, expected struct Sample with 5 elements"},
      {outcome<Inner>, "[]", "invalid length 0, expected struct Inner with 1 element"},
      {outcome<Sample>, R"(["a", null, 1, [], null, 6])", "invalid length 6, expected fewer elements in array"},
      // enumerations
      {outcome<Tone>, R"("brisk")", "ok"},
      {outcome<Tone>, R"("Brisk")", "unknown variant `Brisk`, expected one of `calm`, `brisk`"},
      {outcome<Solo>, R"("two")", "unknown variant `two`, expected `only`"},
      {outcome<Tone>, "5", "invalid type: integer `5`, expected enum Tone"},
      {outcome<Tone>, R"({"calm":null})", "invalid type: map, expected enum Tone"},
      {outcome<Mood>, R"({"brisk":null})", "ok"},
      {outcome<Mood>, R"("calm")", "ok"},
      {outcome<Mood>, R"({"Brisk":null})", "unknown variant `Brisk`, expected one of `calm`, `brisk`"},
      {outcome<Mood>, R"({"calm":1})", "invalid type: integer `1`, expected unit"},
      {outcome<Mood>, R"({"calm":null,"brisk":null})", "invalid type: map, expected enum Mood"},
      {outcome<Mood>, R"({"calm":null,"calm":null})", "invalid type: map, expected enum Mood"},
      {outcome<Mood>, "{}", "invalid type: map, expected enum Mood"},
      // internally tagged unions
      {outcome<ContentPart>, R"({"type":"text","text":"hi"})", "ok"},
      {outcome<ContentPart>, R"({"type":"blank"})", "ok"},
      {outcome<ContentPart>, R"({"type":"video"})", "unknown variant `video`, expected one of `text`, `blank`"},
      {outcome<ContentPart>, R"({"text":"hi"})", "missing field `type`"},
      {outcome<ContentPart>, R"({"type":"text"})", "missing field `text`"},
      {outcome<ContentPart>, R"("text")", R"(invalid type: string "text", expected internally tagged enum ContentPart)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(c.json), c.want) << c.json;
}

TEST(Decode, RecordValuesAndDefaults) {
  auto full = decode_text<Sample>(
      R"({"title":"t","limit":-4,"retry_count":9,"items":[{"n":1},[2]],"extra":{"k":[true]}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->name, "t");
  EXPECT_EQ(full->limit, -4);
  EXPECT_EQ(full->retries, 9u);
  ASSERT_EQ(full->items.size(), 2u);
  EXPECT_EQ(full->items[1].n, 2u);
  EXPECT_EQ(full->extra, Json::parse(R"({"k":[true]})"));

  auto sparse = decode_text<Sample>(R"({"name":"s"})");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->limit, std::nullopt);
  EXPECT_EQ(sparse->retries, 3u);  // the member's own default
  EXPECT_TRUE(sparse->extra.is_null());

  auto positional = decode_text<Sample>(R"(["p", 8, 1])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->limit, 8);
  EXPECT_EQ(positional->retries, 1u);

  auto tagged = decode_text<ContentPart>(R"({"text":"hi","type":"text"})");
  ASSERT_TRUE(tagged);
  EXPECT_EQ(std::get<TextPart>(tagged->value).text, "hi");
  EXPECT_EQ(decode_text<Tone>(R"("calm")").value(), Tone::Calm);
}

TEST(Decode, RepeatedKeysAreVisibleOnlyToRecords) {
  auto parsed = parse_json(R"({"a":1,"b":{"x":1,"x":2},"a":3})");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(has_json_marks(*parsed));

  // Any-value and map readers see the last value at the first position.
  auto any = decode<Json>(*parsed);
  ASSERT_TRUE(any);
  EXPECT_FALSE(has_json_marks(*any));
  EXPECT_EQ(dump_compact(*any), R"({"a":3,"b":{"x":2}})");
  auto map = decode<OrderedMap<Json>>(*parsed);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("a"), 3);

  // A Json field of a record is handed out clean as well.
  auto sample = decode_text<Sample>(R"({"name":"n","extra":{"k":1,"k":2}})");
  ASSERT_TRUE(sample);
  EXPECT_EQ(dump_compact(sample->extra), R"({"k":2})");

  auto sorted_value = decode<SortedJson>(*parsed);
  ASSERT_TRUE(sorted_value);
  EXPECT_EQ(dump_compact(*sorted_value), R"({"a":3,"b":{"x":2}})");

  auto sorted = parse_json_sorted(R"({"b":1,"a":2,"a":5})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(dump_compact(*sorted), R"({"a":5,"b":1})");
  auto unmarked = parse_json_unmarked(R"({"a":1,"b":{"x":1,"x":2},"a":3})");
  ASSERT_TRUE(unmarked);
  EXPECT_EQ(dump_compact(*unmarked), R"({"a":3,"b":{"x":2}})");

  Json stripped = *parsed;
  strip_json_marks(stripped);
  EXPECT_EQ(stripped, *any);
  EXPECT_FALSE(has_json_marks(*parse_json(R"({"a":[{"b":1}]})")));
}

TEST(Decode, ParseErrors) {
  for (std::string_view bad : {"", "1 2", "{\"a\":}", "[1,]", "\"\xff\""}) {
    EXPECT_FALSE(parse_json(bad)) << bad;
  }
  EXPECT_TRUE(parse_json(" \n{\"a\":[]}\t "));
  EXPECT_EQ(parse_json("{").error().rfind("[json.exception.parse_error", 0), 0u);

  const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json(deep));
  const std::string deeper = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(parse_json(deeper).error(), "recursion limit exceeded");
  EXPECT_EQ(parse_json_unmarked(deeper).error(), "recursion limit exceeded");
  EXPECT_FALSE(parse_json_sorted(deeper));
  std::string deep_object;
  for (int i = 0; i < 200000; ++i) deep_object += R"({"a":)";
  EXPECT_EQ(parse_json_sorted(deep_object).error(), "recursion limit exceeded");
}

TEST(Decode, FloatTexts) {
  const std::pair<double, std::string_view> cases[] = {
      {5.0, "5.0"},       {5.5, "5.5"},     {-0.0, "-0.0"},   {0.1, "0.1"},
      {1e15, "1000000000000000.0"},         {1e16, "1e16"},   {1.5e300, "1.5e300"},
      {0.0001, "0.0001"}, {1e-7, "1e-7"},   {1.25e-5, "0.0000125"}, {1.25e-6, "1.25e-6"}, {123456.789, "123456.789"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text) << value;

  EXPECT_EQ(dump_compact(Json(float_json(0.8f))), "0.8");
  EXPECT_EQ(dump_compact(Json(float_json(1.1f))), "1.1");
}

TEST(Decode, ExpectedWords) {
  EXPECT_EQ(expected_text<std::string>(), "a string");
  EXPECT_EQ(expected_text<Usize>(), "usize");
  EXPECT_EQ(expected_text<std::uint64_t>(), "u64");
  EXPECT_EQ(expected_text<std::optional<std::uint16_t>>(), "u16");
  EXPECT_EQ(expected_text<std::vector<Sample>>(), "a sequence");
  EXPECT_EQ((expected_text<std::map<std::string, Tone>>()), "a map");
  EXPECT_EQ(expected_text<Sample>(), "struct Sample");
  EXPECT_EQ(expected_text<Tone>(), "enum Tone");
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
}

TEST(Decode, WritesRecordsInDeclarationOrder) {
  Sample s;
  s.name = "n";
  s.items = {Inner{4}};
  EXPECT_EQ(dump_compact(to_json(s)), R"({"name":"n","retries":3,"items":[{"n":4}],"extra":null})");
  s.limit = 2;
  EXPECT_EQ(dump_compact(to_json(s)), R"({"name":"n","limit":2,"retries":3,"items":[{"n":4}],"extra":null})");

  WithNote w;
  w.ratio = 0.8f;
  EXPECT_EQ(dump_compact(to_json(w)), R"({"note":null,"ratio":0.8})");

  ContentPart part{TextPart{"hi"}};
  EXPECT_EQ(dump_compact(to_json(part)), R"({"type":"text","text":"hi"})");
  EXPECT_EQ(dump_compact(to_json(ContentPart{Blank{}})), R"({"type":"blank"})");
  EXPECT_EQ(to_json(Tone::Brisk), "brisk");

  // What is written reads back the same.
  auto back = decode<Sample>(to_json(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->limit, 2);
  EXPECT_EQ(back->items[0].n, 4u);
}

}  // namespace
}  // namespace kyv::decode
