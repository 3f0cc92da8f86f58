#include "core/json_util.h"

#include <gtest/gtest.h>

namespace kyv::json_util {
namespace {

TEST(JsonUtil, ParsesTrimmedTextAndTellsObjectsApart) {
  struct Case {
    const char* text;
    bool parses;
    bool object;
  };
  const Case cases[] = {
      {"", false, false},
      {" \n\u3000", false, false},         // blank, with a Unicode space
      {"\u3000{\"a\":1}\n", true, true},  // Unicode white space around JSON
      {"[1,2]", true, false},
      {"\"text\"", true, false},
      {"{\"a\":", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_text(c.text).has_value(), c.parses) << c.text;
    EXPECT_EQ(parse_object_text<SortedJson>(c.text).has_value(), c.object) << c.text;
  }
}

TEST(JsonUtil, TrimmedTextMemberGivesOnlyNonBlankStrings) {
  const Json object = Json::parse(R"({"id":"  m1 ","blank":" \t","number":7,"null":null})");
  EXPECT_EQ(trimmed_text_member(object, "id"), "m1");
  for (const char* key : {"blank", "number", "null", "missing"})
    EXPECT_EQ(trimmed_text_member(object, key), std::nullopt) << key;
}

}  // namespace
}  // namespace kyv::json_util
