#include "ai_config/model_listing.h"

#include <gtest/gtest.h>

#include "support/fake_model_server.h"

namespace kyv::ai_config {
namespace {

using kyv::testing::FakeModelServer;
using kyv::testing::FakeReply;
using kyv::testing::FakeRequest;
using kyv::testing::kModelsRoute;

TEST(AiListModels, ListsTrimmedSortedUniqueIds) {
  FakeModelServer server;
  server.set_models({" b ", "a", "b", "", "B"});
  auto ids = ai_list_models("  " + server.base_url() + "///  ", "   ");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (std::vector<std::string>{"B", "a", "b"}));
  auto requests = server.requests(kModelsRoute);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);

  ASSERT_TRUE(ai_list_models(server.base_url(), " sk-x "));
  EXPECT_EQ(server.requests(kModelsRoute).back().header("authorization"), "Bearer sk-x");
}

TEST(AiListModels, Failures) {
  FakeModelServer server;
  struct Case {
    std::string base;
    std::optional<FakeReply> reply;
    std::string error;  // exact, or a prefix ending in ": "
  };
  const Case cases[] = {
      {" \t ", std::nullopt, "Base URL 不能为空"},
      {"///", std::nullopt, "Base URL 不能为空"},
      {"http://", std::nullopt, "Base URL 必须以 http:// 或 https:// 开头"},
      {"HTTP://h", std::nullopt, "Base URL 必须以 http:// 或 https:// 开头"},
      {"ftp://h", std::nullopt, "Base URL 必须以 http:// 或 https:// 开头"},
      {"http://h\u3000x", std::nullopt, "Base URL 包含空白字符"},
      {server.base_url(), FakeReply::error(404, "nope"), "查询模型失败: HTTP 404 Not Found"},
      {server.base_url(), FakeReply::json({{"data", {{{"object", "model"}}}}}), "解析模型列表失败: "},
      {server.base_url(), FakeReply::json({{"data", "x"}}), "解析模型列表失败: "},
      {"http://127.0.0.1:1", std::nullopt, "查询模型失败: "},
  };
  for (const auto& c : cases) {
    if (c.reply) server.push(kModelsRoute, *c.reply);
    auto r = ai_list_models(c.base, "");
    ASSERT_FALSE(r) << c.base;
    if (c.error.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
  }
}

class PaidModelsTest : public ::testing::Test {
 protected:
  PaidModelsTest() {
    server_.set_handler([this](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.path == "/api/v1/billing/status") return billing_;
      return std::nullopt;
    });
    server_.set_default(kModelsRoute, FakeReply::json({{"data",
                                                        {{"models",
                                                          {{{"id", "b"}, {"name", "first b"}, {"type", "chat"}},
                                                           {{"id", "A"}, {"type", "embedding"}, {"dimensions", 1024}},
                                                           {{"id", "b"}, {"name", "second b"}, {"type", "chat"}}}}}}}));
  }
  std::string service() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/"; }

  FakeReply billing_ = FakeReply::json(
      {{"data",
        {{"usage", {{"total_tokens", 100}, {"remaining_tokens", 40}, {"total_cost", 1.5}, {"remaining_cost", 0.5}}}}}});
  // Declared last: its threads call the handler, which reads the members above.
  FakeModelServer server_;
};

TEST_F(PaidModelsTest, CatalogueSortedWithUsage) {
  auto r = query_paid_models(service(), " tok ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(dump_compact(decode::to_json(*r)),
            R"({"models":[{"id":"A","name":"A","type":"embedding","contextWindow":null,"dimensions":1024,)"
            R"("description":null,"voices":null,"responseFormats":null},)"
            R"({"id":"b","name":"first b","type":"chat","contextWindow":null,"dimensions":null,)"
            R"("description":null,"voices":null,"responseFormats":null}],)"
            R"("usage":{"totalTokens":100,"remainingTokens":40,"totalCost":1.5,"remainingCost":0.5}})");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[1].path, "/api/v1/billing/status");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer tok");
}

TEST_F(PaidModelsTest, BillingFailuresLeaveUsageNull) {
  for (FakeReply reply : {FakeReply::error(500, "down"),
                          FakeReply::json({{"data",
                                            {{"usage",
                                              {{"total_tokens", 1}, {"remaining_tokens", 1}, {"total_cost", 1}}}}}})}) {
    billing_ = reply;
    auto r = query_paid_models(service(), "tok");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->models.size(), 2u);
    EXPECT_EQ(r->usage, std::nullopt);
  }
}

TEST_F(PaidModelsTest, Failures) {
  EXPECT_EQ(query_paid_models(" ", " ").error(), "API Token 不能为空");
  EXPECT_EQ(query_paid_models(" // ", "t").error(), "服务地址不能为空");
  EXPECT_EQ(query_paid_models("Https://x", "t").error(), "服务地址必须以 http:// 或 https:// 开头");
  server_.push(kModelsRoute, FakeReply::json({{"data", {{"models", {{{"id", "x"}}}}}}}));
  auto untyped = query_paid_models(service(), "t");
  ASSERT_FALSE(untyped);
  EXPECT_TRUE(untyped.error().starts_with("解析模型列表失败: ")) << untyped.error();
  server_.push(kModelsRoute, FakeReply::error(401, "who"));
  EXPECT_EQ(query_paid_models(service(), "t").error(), "查询模型失败: HTTP 401 Unauthorized");
  auto unreachable = query_paid_models("http://127.0.0.1:1", "t");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("连接付费模型服务失败: ")) << unreachable.error();
}

}  // namespace
}  // namespace kyv::ai_config
