// The argument frame: every argument-error form, read through the typed
// reader (Args::get) and through the table-driven reader that stands in for
// commands without a handler; both must give the same texts.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.h"
#include "commands/frame.h"
#include "core/decode.h"
#include "core/json_parse.h"

namespace kyv::commands::test_types {

struct Window {
  std::string label;
  uint32_t width = 0;
};
KYV_RECORD(Window, KYV_FIELD(label, "label"), KYV_FIELD(width, "width"));

enum class Tone { Calm, Brisk };
KYV_ENUM(Tone, {Tone::Calm, "calm"}, {Tone::Brisk, "brisk"});

}  // namespace kyv::commands::test_types

namespace kyv::commands {
namespace {

using test_types::Tone;
using test_types::Window;

Call call_with(std::string command, Payload payload) {
  Call call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  return call;
}

template <class T>
std::string error_of(const Call& call, std::string_view key) {
  auto r = Args(call).get<T>(key);
  return r ? std::string("<ok>") : r.error();
}

TEST(Args, RequiredKeyFormsForGetPlan) {
  struct Case {
    const char* payload;
    const char* error;
  };
  const Case cases[] = {
      {R"({})", "invalid args `planId` for command `get_plan`: command get_plan missing required key planId"},
      {R"({"plan_id": "p"})",
       "invalid args `planId` for command `get_plan`: command get_plan missing required key planId"},
      {R"([])", "invalid args `planId` for command `get_plan`: command get_plan missing required key planId"},
      {R"("planId")", "invalid args `planId` for command `get_plan`: command get_plan missing required key planId"},
      {R"({"planId": 7})", "invalid args `planId` for command `get_plan`: invalid type: integer `7`, expected a string"},
      {R"({"planId": null})", "invalid args `planId` for command `get_plan`: invalid type: null, expected a string"},
      {R"({"planId": "p-1", "extra": 1, "handle": 2})", "<ok>"},
  };
  for (const Case& c : cases) {
    Call call = call_with("get_plan", Json::parse(c.payload));
    EXPECT_EQ(error_of<std::string>(call, "planId"), c.error) << c.payload;
    auto checked = check_args(*find_command("get_plan"), call);
    EXPECT_EQ(checked ? std::string("<ok>") : checked.error(), c.error) << c.payload;
  }
  EXPECT_EQ(*Args(call_with("get_plan", Json::parse(R"({"planId": "p-1"})"))).get<std::string>("planId"), "p-1");
}

TEST(Args, OptionalNullEqualsAbsent) {
  for (const char* payload : {R"({})", R"({"limit": null})", R"([1, 2])", R"(null)"}) {
    Call call = call_with("x_command", Json::parse(payload));
    auto r = Args(call).get<std::optional<uint32_t>>("limit");
    ASSERT_TRUE(r) << payload << ": " << r.error();
    EXPECT_FALSE(r->has_value()) << payload;
  }
  Call given = call_with("x_command", Json::parse(R"({"limit": 4})"));
  EXPECT_EQ(Args(given).get<std::optional<uint32_t>>("limit")->value(), 4u);
  // A required plain JSON value takes null as the value it is.
  Call null_value = call_with("x_command", Json::parse(R"({"value": null})"));
  EXPECT_TRUE(Args(null_value).get<Json>("value")->is_null());
}

TEST(Args, BytesPayloadRefusesEveryKey) {
  Call call = call_with("document_read", Bytes{"raw"});
  const std::string expected =
      "invalid args `path` for command `document_read`: command document_read expected a value for key path "
      "but the IPC call used a bytes payload";
  EXPECT_EQ(error_of<std::string>(call, "path"), expected);
  EXPECT_EQ(error_of<std::optional<std::string>>(call, "path"), expected);
  auto checked = check_args(*find_command("document_read"), call);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), expected);
  // Only an optional key: still refused.
  checked = check_args(*find_command("document_list"), call_with("document_list", Bytes{"raw"}));
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("expected a value for key dir but the IPC call used a bytes payload"),
            std::string::npos);
  // A command without JSON arguments ignores the payload, bytes included.
  EXPECT_TRUE(check_args(*find_command("get_library_path"), call_with("get_library_path", Bytes{"raw"})));
}

TEST(Args, RecordAndEnumForms) {
  auto window_error = [](const char* text) {
    auto value = parse_json(text);
    EXPECT_TRUE(value) << text;
    return error_of<Window>(call_with("c", Json{{"w", *value}}), "w");
  };
  EXPECT_EQ(window_error(R"({"label": "a", "width": 3})"), "<ok>");
  EXPECT_EQ(window_error(R"(["a", 3])"), "<ok>");
  EXPECT_EQ(window_error(R"({"label": "a"})"), "invalid args `w` for command `c`: missing field `width`");
  EXPECT_EQ(window_error(R"({"label": "a", "label": "b", "width": 1})"),
            "invalid args `w` for command `c`: duplicate field `label`");
  EXPECT_EQ(window_error(R"("a")"), "invalid args `w` for command `c`: invalid type: string \"a\", expected struct Window");
  EXPECT_EQ(window_error(R"(["a"])").rfind("invalid args `w` for command `c`: invalid length 1, expected", 0), 0u);

  Call tone = call_with("c", Json{{"t", "loud"}});
  EXPECT_EQ(error_of<Tone>(tone, "t").rfind("invalid args `t` for command `c`: unknown variant `loud`, expected", 0), 0u);
}

// What a command without a handler reads must fail exactly as the typed read
// of the same declared type.
template <class T>
std::string typed_error(const Json& value) {
  auto r = decode::decode<T>(value);
  return r ? "<ok>" : r.error();
}

std::string table_error(const Json& value, ArgType type) {
  auto r = check_value(value, type);
  return r ? "<ok>" : r.error();
}

TEST(Frame, TableReadsMatchTypedReads) {
  const std::vector<Json> values = {
      nullptr, true, 7, -1, 300, 4294967296LL, 5.0, 1e20, "true", Json::array({1, 2}), Json::array({"a"}),
      Json::object({{"a", 1}}), Json::object({{"a", "b"}}), -9223372036854775807LL - 1, 18446744073709551615ULL,
  };
  struct Row {
    ArgType type;
    std::string (*typed)(const Json&);
  };
  const Row rows[] = {
      {{ArgKind::String, ArgKind::Json, ""}, typed_error<std::string>},
      {{ArgKind::Bool, ArgKind::Json, ""}, typed_error<bool>},
      {{ArgKind::U8, ArgKind::Json, ""}, typed_error<uint8_t>},
      {{ArgKind::U16, ArgKind::Json, ""}, typed_error<uint16_t>},
      {{ArgKind::U32, ArgKind::Json, ""}, typed_error<uint32_t>},
      {{ArgKind::U64, ArgKind::Json, ""}, typed_error<uint64_t>},
      {{ArgKind::Usize, ArgKind::Json, ""}, typed_error<decode::Usize>},
      {{ArgKind::I32, ArgKind::Json, ""}, typed_error<int32_t>},
      {{ArgKind::I64, ArgKind::Json, ""}, typed_error<int64_t>},
      {{ArgKind::F32, ArgKind::Json, ""}, typed_error<float>},
      {{ArgKind::F64, ArgKind::Json, ""}, typed_error<double>},
      {{ArgKind::Json, ArgKind::Json, ""}, typed_error<Json>},
      {{ArgKind::List, ArgKind::String, ""}, typed_error<std::vector<std::string>>},
      {{ArgKind::List, ArgKind::U32, ""}, typed_error<std::vector<uint32_t>>},
      {{ArgKind::Map, ArgKind::String, ""}, typed_error<std::map<std::string, std::string>>},
  };
  for (const Row& row : rows) {
    for (const Json& value : values) {
      EXPECT_EQ(table_error(value, row.type), row.typed(value)) << value.dump() << " as kind "
                                                                << static_cast<int>(row.type.kind);
    }
  }
  // Records and enumerations: the owner knows their fields and variants; the
  // table knows the shape and the name.
  for (const Json& value : values) {
    if (value.is_object() || value.is_array()) {
      EXPECT_TRUE(check_value(value, {ArgKind::Record, ArgKind::Json, "Window"})) << value.dump();
    } else {
      EXPECT_EQ(table_error(value, {ArgKind::Record, ArgKind::Json, "Window"}), typed_error<Window>(value));
    }
    if (!value.is_string()) {
      EXPECT_EQ(table_error(value, {ArgKind::Enum, ArgKind::Json, "Tone"}), typed_error<Tone>(value));
    }
  }
}

TEST(Frame, FirstBadKeyInDeclarationOrderWins) {
  const CommandSpec& spec = *find_command("set_ai_learning_enabled");  // sourceId, enabled
  auto error = [&](const char* payload) {
    auto r = check_args(spec, call_with("set_ai_learning_enabled", Json::parse(payload)));
    return r ? std::string("<ok>") : r.error();
  };
  EXPECT_EQ(error(R"({"enabled": "yes", "sourceId": 1})"),
            "invalid args `sourceId` for command `set_ai_learning_enabled`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(error(R"({})"),
            "invalid args `sourceId` for command `set_ai_learning_enabled`: command set_ai_learning_enabled missing "
            "required key sourceId");
  EXPECT_EQ(error(R"({"sourceId": "s"})"),
            "invalid args `enabled` for command `set_ai_learning_enabled`: command set_ai_learning_enabled missing "
            "required key enabled");
  EXPECT_EQ(error(R"({"sourceId": "s", "enabled": "true"})"),
            "invalid args `enabled` for command `set_ai_learning_enabled`: invalid type: string \"true\", expected a "
            "boolean");
  EXPECT_EQ(error(R"({"sourceId": "s", "enabled": false})"), "<ok>");
}

}  // namespace
}  // namespace kyv::commands
