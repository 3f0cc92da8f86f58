// JSON-RPC requests as written on the wire and replies as read back, with the
// outcome of an exchange.
#include "mcp_connection/jsonrpc.h"

#include <gtest/gtest.h>

namespace kyv::mcp_connection {
namespace {

TEST(JsonRpcRequest, WrittenCompactWithSortedParams) {
  auto plain = write_request({"2.0", 3, "tools/list", std::nullopt});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");

  Json params = Json::object();
  params["z"] = Json{{"y", 1}, {"b", Json::array({Json{{"q", 1}, {"c", 2}}})}};
  params["a"] = "中文 \"q\" \\ \n\x01";
  auto sorted = write_request({"2.0", 18446744073709551615ull, "tools/call", params});
  ASSERT_TRUE(sorted);
  EXPECT_EQ(*sorted, "{\"jsonrpc\":\"2.0\",\"id\":18446744073709551615,\"method\":\"tools/call\",\"params\":"
                     "{\"a\":\"中文 \\\"q\\\" \\\\ \\n\\u0001\",\"z\":{\"b\":[{\"c\":2,\"q\":1}],\"y\":1}}}");

  auto null_params = write_request({"2.0", 1, "m", Json(nullptr)});
  ASSERT_TRUE(null_params);
  EXPECT_EQ(*null_params, R"({"jsonrpc":"2.0","id":1,"method":"m","params":null})");

  auto broken = write_request({"2.0", 1, "m", Json{{"k", std::string("\xff")}}});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("序列化请求失败: ")) << broken.error();
}

TEST(JsonRpcResponse, OutcomeOfReplies) {
  const std::string no_form(kNoReplyForm);
  struct Case {
    const char* reply;
    std::uint64_t request_id;
    std::optional<Json> result;  // none: failure with `error`
    std::string error;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":5,"result":null})", 5, Json(nullptr), ""},
      {R"({"jsonrpc":"2.0","id":5,"result":{"x":[1]},"_meta":{}})", 5, Json{{"x", {1}}}, ""},
      {R"({"jsonrpc":"2.0","id":5,"result":1,"error":{"code":1,"message":"m"}})", 5, Json(1), ""},
      {R"({"result":2,"id":5,"jsonrpc":"1.0"})", 5, Json(2), ""},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"result":3})", 18446744073709551615ull, Json(3), ""},
      {R"({"jsonrpc":"2.0","id":6,"result":true})", 5, std::nullopt, "响应 ID 不匹配: 期望 5, 收到 6"},
      {R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}})", 5, std::nullopt,
       "MCP 错误 -32601: Method not found"},
      {R"({"jsonrpc":"2.0","id":5,"error":{"code":-9223372036854775808,"message":"low","data":[1]}})", 5,
       std::nullopt, "MCP 错误 -9223372036854775808: low"},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":"2.0","id":"5","result":1})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":"2.0","id":5.0,"result":1})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":"2.0","id":-1,"result":1})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":"2.0","id":18446744073709551616,"result":1})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":"2.0","id":5,"error":{"code":1.5,"message":"m"}})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":"2.0","id":5,"error":{"code":9223372036854775808,"message":"m"}})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":"2.0","id":5,"error":{"code":1}})", 5, std::nullopt, no_form},
      {R"({"id":5,"result":1})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":2,"id":5,"result":1})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":"2.0","id":5,"id":5,"result":1})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":"2.0","id":5})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", 5, std::nullopt, no_form},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 5, std::nullopt, no_form},
      {R"([{"jsonrpc":"2.0","id":5,"result":1}])", 5, std::nullopt, no_form},
  };
  for (const auto& c : cases) {
    Result<Json> outcome = [&]() -> Result<Json> {
      KYV_TRY(auto response, parse_response(c.reply));
      return response_outcome(response, c.request_id);
    }();
    if (c.result) {
      ASSERT_TRUE(outcome) << c.reply << " " << outcome.error();
      EXPECT_EQ(*outcome, *c.result) << c.reply;
    } else {
      ASSERT_FALSE(outcome) << c.reply;
      EXPECT_EQ(outcome.error(), c.error) << c.reply;
    }
  }
}

TEST(JsonRpcResponse, InvalidJsonGivesTheReadersDescription) {
  for (const char* text : {R"({"jsonrpc":"2.0","id":5,"result":1}{"jsonrpc":"2.0","id":6,"result":1})",
                           R"({"jsonrpc":"2.0","id":5,"result":1} x)", "{", ""}) {
    auto response = parse_response(text);
    ASSERT_FALSE(response) << text;
    EXPECT_NE(response.error(), kNoReplyForm) << text;
    EXPECT_FALSE(response.error().empty()) << text;
  }
  EXPECT_TRUE(parse_response(" {\"jsonrpc\":\"2.0\",\"id\":5,\"result\":1} \n"));
}

}  // namespace
}  // namespace kyv::mcp_connection
