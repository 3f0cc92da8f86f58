// Tool-server records: the strict reader with validation (through the
// command, as the front end reaches it), the writers' exact forms, the loose
// reader and equality.
#include <gtest/gtest.h>

#include "commands/router.h"
#include "core/json_parse.h"
#include "mcp_server_spec/mcp_server_spec.h"

namespace kyv::mcp_servers {
namespace {

commands::Answer validate_body(const std::string& body) {
  commands::Router router(nullptr, nullptr);
  register_commands(router);
  commands::Call call;
  call.command = "validate_mcp_spec";
  auto payload = parse_json(body);
  EXPECT_TRUE(payload) << body;
  call.payload = *payload;
  return router.invoke_here(std::move(call));
}

TEST(ValidateMcpSpec, AnswersByCommandTable) {
  const std::string frame = "invalid args `spec` for command `validate_mcp_spec`: ";
  struct Case {
    std::string spec;
    std::optional<std::string> rejection;  // none: null answer
  } cases[] = {
      {R"({})", "stdio 类型必须填写 command"},
      {R"({"type":"HTTP","url":"x"})", "不支持的类型: HTTP（支持 stdio/http/sse/streamable-http）"},
      {R"({"type":"sse","url":"   "})", "sse 类型必须填写 url"},
      {R"({"type":"streamable-http"})", "streamable-http 类型必须填写 url"},
      {R"({"type":" stdio","command":"x"})", "不支持的类型:  stdio（支持 stdio/http/sse/streamable-http）"},
      {R"({"command":"npx","auth":{}})", std::nullopt},
      {R"({"command":"   "})", "stdio 类型必须填写 command"},
      {R"({"command":"x","auth":{"authType":"custom_header","headerName":"  "}})",
       "custom_header 认证必须填写 header_name"},
      {R"({"command":"x","auth":{"authType":"custom_header","headerName":"X-K"}})", std::nullopt},
      {R"({"command":"x","auth":{"authType":"Bearer"}})", "不支持的认证方式: Bearer"},
      {R"({"command":"x","auth":{"authType":""}})", std::nullopt},
      {R"({"type":"http","url":"u","auth":{"authType":"oauth2"}})", std::nullopt},
      {R"({"type":"","command":"x"})", std::nullopt},
      {R"({"command":"x","extra":1})", std::nullopt},
      {R"({"command":"x","url":"u","headers":null})", std::nullopt},
      {R"({"command":5})", frame + "invalid type: integer `5`, expected a string"},
      {R"({"command":"a","command":"b"})", frame + "duplicate field `command`"},
      {R"({"command":"x","type":null})", frame + "invalid type: null, expected a string"},
      {R"({"command":"x","args":["a",1]})", frame + "invalid type: integer `1`, expected a string"},
      {R"({"command":"x","env":{"A":2}})", frame + "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = validate_body(R"({"spec":)" + c.spec + "}");
    if (c.rejection) {
      EXPECT_FALSE(answer.ok) << c.spec;
      EXPECT_EQ(answer.value, Json(*c.rejection)) << c.spec;
    } else {
      EXPECT_TRUE(answer.ok) << c.spec << " " << answer.value.dump();
      EXPECT_TRUE(answer.value.is_null()) << c.spec;
    }
  }
}

TEST(McpServerRecords, WritersKeepKeyOrderAndOmissions) {
  auto spec = decode::decode_text<McpServerSpec>(R"({"command":"npx"})");
  ASSERT_TRUE(spec);
  EXPECT_EQ(dump_compact(decode::to_json(*spec)), R"({"type":"stdio","command":"npx"})");

  auto full = decode::decode_text<McpServerSpec>(
      R"({"auth":{"authType":"custom_header","headerName":"K"},"headers":{"h":"1"},"url":"u","cwd":"/w",)"
      R"("env":{"B":"2","A":"1"},"args":["b","a"],"command":"c","type":"sse"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(dump_compact(decode::to_json(*full)),
            R"({"type":"sse","command":"c","args":["b","a"],"env":{"A":"1","B":"2"},"cwd":"/w","url":"u",)"
            R"("headers":{"h":"1"},"auth":{"authType":"custom_header","headerName":"K"}})");

  EXPECT_EQ(dump_compact(decode::to_json(McpAuthSpec{"bearer", std::nullopt})),
            R"({"authType":"bearer","headerName":null})");
  auto empty_auth = decode::decode_text<McpAuthSpec>("{}");
  ASSERT_TRUE(empty_auth);
  EXPECT_EQ(empty_auth->auth_type, "none");

  auto entry = decode::decode_text<McpServerEntry>(R"({"id":"s1","name":"One"})");
  ASSERT_TRUE(entry);
  EXPECT_EQ(dump_compact(decode::to_json(*entry)),
            R"({"id":"s1","name":"One","spec":{"type":""},"enabled":false,"tags":[]})");
  EXPECT_EQ(entry->spec.validate().error(), "stdio 类型必须填写 command");

  auto rich = decode::decode_text<McpServerEntry>(
      R"({"authConfigured":true,"catalogId":"c","docs":"d","homepage":"h","tags":["t"],"description":"x",)"
      R"("enabled":true,"spec":{"command":"n"},"name":"N","id":"i","snake_case_id":"ignored"})");
  ASSERT_TRUE(rich);
  EXPECT_EQ(dump_compact(decode::to_json(*rich)),
            R"({"id":"i","name":"N","spec":{"type":"stdio","command":"n"},"enabled":true,"description":"x",)"
            R"("tags":["t"],"homepage":"h","docs":"d","catalogId":"c","authConfigured":true})");
  rich->auth_configured = false;
  EXPECT_FALSE(decode::to_json(*rich).contains("authConfigured"));
}

TEST(McpServerRecords, EntryReaderRefusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"name":"n"})", "missing field `id`"},
      {R"({"id":"i"})", "missing field `name`"},
      {R"({"id":"i","name":"n","enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"i","name":"n","catalog_id":"c","id":"j"})", "duplicate field `id`"},
      {R"({"id":"i","name":"n","spec":{"auth":"bearer"}})",
       "invalid type: string \"bearer\", expected struct McpAuthSpec"},
  };
  for (const auto& c : cases) {
    auto entry = decode::decode_text<McpServerEntry>(c.text);
    ASSERT_FALSE(entry) << c.text;
    EXPECT_EQ(entry.error(), c.error) << c.text;
  }
}

TEST(McpServerRecords, LooseReaderNeverFails) {
  struct Case {
    const char* input;
    const char* written;
  } cases[] = {
      {R"({"args":["-y",3,"pkg"],"env":{"A":"1","B":2}})", R"({"type":"stdio","args":["-y","pkg"],"env":{"A":"1"}})"},
      {R"({"auth":"bearer"})", R"({"type":"stdio","auth":{"authType":"none","headerName":null}})"},
      {R"({"auth":{"authType":"bearer"}})", R"({"type":"stdio","auth":{"authType":"bearer","headerName":null}})"},
      {R"({"auth":{"authType":5}})", R"({"type":"stdio","auth":{"authType":"none","headerName":null}})"},
      {R"([1])", R"({"type":"stdio"})"},
      {R"("x")", R"({"type":"stdio"})"},
      {R"({"url":"u"})", R"({"type":"stdio","url":"u"})"},
      {R"({"type":7,"command":["a"],"args":"a b","cwd":"/x"})", R"({"type":"stdio","cwd":"/x"})"},
      {R"({"type":"","args":[1,2],"headers":{"h":null}})", R"({"type":"","args":[],"headers":{}})"},
      {R"({"command":"npx -y pkg","mcpServers":{}})", R"({"type":"stdio","command":"npx -y pkg"})"},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.input);
    ASSERT_TRUE(value) << c.input;
    EXPECT_EQ(dump_compact(decode::to_json(parse_mcp_spec(*value))), c.written) << c.input;
  }
}

TEST(McpServerRecords, EqualityIsFieldByField) {
  auto read = [](const char* text) {
    auto spec = decode::decode_text<McpServerSpec>(text);
    EXPECT_TRUE(spec) << text;
    return *spec;
  };
  EXPECT_EQ(read(R"({"command":"x","env":{"A":"1","B":"2"}})"), read(R"({"env":{"B":"2","A":"1"},"command":"x"})"));
  EXPECT_NE(read(R"({"command":"x","args":["a","b"]})"), read(R"({"command":"x","args":["b","a"]})"));
  EXPECT_NE(read(R"({"command":"x"})"), read(R"({"command":"x","args":[]})"));
  EXPECT_NE(read(R"({"command":"x","auth":{}})"), read(R"({"command":"x","auth":{"headerName":"h"}})"));
  EXPECT_EQ(read(R"({"command":"x","headers":{"a":"1"},"auth":{"authType":"bearer","headerName":null}})"),
            read(R"({"auth":{"authType":"bearer"},"headers":{"a":"1"},"command":"x"})"));
  EXPECT_NE(read(R"({"command":"x"})"), read(R"({"command":"x "})"));
}

}  // namespace
}  // namespace kyv::mcp_servers
