#include "image_assets/vision.h"

#include "fixture.h"
#include "core/encoding.h"
#include "core/utf8.h"
#include "doc_store/app_db.h"
#include "image_assets/indexing.h"

namespace kyv::image_assets_testing {
namespace {

using namespace image_assets;
using kyv::testing::FakeReply;
using kyv::testing::kChatRoute;


TEST(VisionPrompt, IsTheFourLinesVerbatim) {
  EXPECT_EQ(kVisionSystemPrompt.size(), 659u);
  EXPECT_EQ(std::count(kVisionSystemPrompt.begin(), kVisionSystemPrompt.end(), '\n'), 3);
}

TEST_F(ImageAssetsTest, TheRequestCarriesTheImageContextAndTokenCapOnly) {
  configure_vision();
  server_.push(kChatRoute, vision_answer("好的，结果如下：\n```json\n{\"isUseful\":true,\"summary\":\"图表\",\"detail\":\"柱状图\","
                                  "\"tags\":[\"数据\"],\"suggestedTopics\":[\"x\"]}\n```"));
  const std::string bytes = png_bytes(2, 2);
  auto [verdict, ok] = analyze_bytes_with_vision(app_, bytes, "image/png", "");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(verdict.is_useful);
  EXPECT_EQ(verdict.summary, "图表");

  auto requests = server_.requests(kChatRoute);
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"max_tokens", "messages", "model"}));
  EXPECT_LE(body["max_tokens"].get<int>(), 900);
  EXPECT_EQ(body["model"], "vision-model");
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], std::string(kVisionSystemPrompt));
  const Json& parts = body["messages"][1]["content"];
  EXPECT_EQ(parts[0]["text"], "上下文（可结合理解）：\n\n请仅根据图片与上下文输出 JSON。");
  EXPECT_EQ(parts[1]["image_url"]["url"], "data:image/png;base64," + encoding::base64_encode(bytes));
  EXPECT_EQ(parts[1]["image_url"]["detail"], "auto");

  ImageAssetRecord r = record("m", "a.png");
  apply_vision_to_record(r, verdict, ok);
  EXPECT_FALSE(r.analysisPending);
  EXPECT_EQ(r.tags, std::vector<std::string>{"数据"});
  EXPECT_TRUE(r.analyzedAt.has_value());
}

TEST_F(ImageAssetsTest, FlaggedVerdictsAndFailuresLeaveTheRightState) {
  configure_vision();
  server_.push(kChatRoute, vision_answer(R"({"isUseful":true,"isQrOrBarcode":true})"));
  auto [qr, ok] = analyze_bytes_with_vision(app_, "img", "image/png", "hint");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(qr.is_useful);
  EXPECT_EQ(qr.rejection_reasons, std::vector<std::string>{"二维码或条码"});

  struct Case {
    FakeReply reply;
    std::string line;
  };
  std::vector<Case> cases = {
      {vision_answer(R"({"summary":"a","summary":"b"})"), "[image_assets] Vision 分析失败: Vision JSON 解析失败: "},
      {vision_answer(""), "[image_assets] Vision 分析失败: Vision JSON 解析失败: "},
      {FakeReply::error(500, "boom"), "[image_assets] Vision 分析失败: chat/completions HTTP 500"},
  };
  for (auto& c : cases) {
    server_.push(kChatRoute, c.reply);
    ImageAssetRecord r = record("m", "a.png");
    r.visualSummary = "earlier";
    ::testing::internal::CaptureStderr();
    auto [verdict, success] = analyze_bytes_with_vision(app_, "img", "image/png", "");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(success);
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    apply_vision_to_record(r, verdict, success);
    EXPECT_TRUE(r.analysisPending);
    EXPECT_FALSE(r.isUseful);
    EXPECT_EQ(r.visualSummary, "earlier");
  }

}

TEST_F(ImageAssetsTest, WithoutAVisionRouteNothingIsAsked) {
  // The configuration refuses a document whose vision route names no
  // connection; the image stays pending and no request leaves.
  auto config = ai_config::testing::one_endpoint_config(server_.base_url());
  config.routing.vision = ai_config::AiRouteConfig{"", "", std::nullopt, std::nullopt};
  store_config(config);
  ::testing::internal::CaptureStderr();
  auto [verdict, success] = analyze_bytes_with_vision(app_, "img", "image/png", "");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[image_assets] Vision 分析失败: Vision 路由未选择连接\n"), std::string::npos) << err;
  EXPECT_FALSE(success);
  EXPECT_EQ(verdict, VisionImageAssetAnalysis{});
  EXPECT_TRUE(server_.requests(kChatRoute).empty());
}

TEST(VisionRecordRules, SubstantialFastDegradedAndHint) {
  ImageAssetRecord r = record("m", "a.png");
  r.visualSummary = " \n ";
  EXPECT_FALSE(has_substantial_vision(r));
  r.ocrText = "字";
  EXPECT_TRUE(has_substantial_vision(r));
  r.analysisPending = true;
  EXPECT_FALSE(has_substantial_vision(r));

  ImageAssetRecord fast = record("m", "a.png");
  fast.visualSummary = "kept";
  apply_metadata_fast_path(fast, "   ");
  EXPECT_EQ(fast.visualSummary, "kept");
  EXPECT_TRUE(fast.isUseful);
  std::string long_context;
  for (int i = 0; i < 250; ++i) long_context += "文";
  apply_metadata_fast_path(fast, long_context);
  EXPECT_EQ(utf8::char_count(fast.visualSummary), 200u);

  rag_session_prefs::WebImageIngestProfile profile;
  profile.min_adjacent_text_chars = 48;
  struct Case {
    std::uint64_t count;
    std::optional<bool> image_page;
    bool useful;
  };
  for (const Case& c : std::vector<Case>{{1000, std::nullopt, false}, {48, false, true}, {47, false, false},
                                         {1000, true, false}}) {
    ImageAssetRecord d = record("m", "a.png");
    apply_metadata_degraded(d, c.count, profile, c.image_page);
    EXPECT_EQ(d.isUseful, c.useful) << c.count;
    EXPECT_EQ(d.rejectionReasons.empty(), c.useful);
    if (!c.useful) EXPECT_EQ(d.rejectionReasons, std::vector<std::string>{"vision_budget_exhausted"});
    EXPECT_FALSE(d.analysisPending);
  }

  ImageAssetRecord h = record("m", "a.png");
  h.sourceTitle = "  ";
  h.query = " web_download_image ";
  EXPECT_EQ(build_library_vision_hint("pics/a.png", h), "库内相对路径：pics/a.png；检索/工具：web_download_image");
}

TEST(ImageIndexBody, LinesInOrder) {
  ImageAssetRecord bare = record("m", "KYV/image-store/files/aa/bb/m.png");
  bare.query = "   ";
  EXPECT_EQ(image_asset_index_body(bare),
            "[图片资产]\n存储路径：KYV/image-store/files/aa/bb/m.png\n用途：已判定低价值/跳过\n类型：library\n");
  ImageAssetRecord full = record("m", " photos/cat.png ", "photos/cat.png");
  full.query = " 猫 ";
  full.sourcePageUrl = "https://x.test";
  full.sourceTitle = "标题";
  full.isUseful = true;
  full.rejectionReasons = {"a", "b"};
  full.visualSummary = "  ";
  full.visualDetail = "细";
  full.ocrText = "字";
  full.tags = {"x", "y"};
  EXPECT_EQ(image_asset_index_body(full),
            "[图片资产]\n搜索/主题：猫\n来源页：https://x.test\n来源标题：标题\n库内原路径：photos/cat.png\n"
            "存储路径： photos/cat.png \n用途：可用插图\n排除原因：a；b\n摘要：  \n细节：细\nOCR：字\n标签：x、y\n"
            "类型：library\n");
  full.analysisPending = true;
  EXPECT_NE(image_asset_index_body(full).find("用途：分析待定\n"), std::string::npos);
}

TEST_F(ImageAssetsTest, UsefulRecordsAreIndexedOncePendingOnesRemoved) {
  configure_vision();
  auto rows = [&](const std::string& path) {
    auto db = doc_store::db_conn(app_);
    EXPECT_TRUE(db);
    auto n = db->query_int64("SELECT COUNT(*) FROM chunks WHERE source_id = ? AND path = ?", "__image_assets__", path);
    return n && *n ? **n : 0;
  };
  auto texts = [&](const std::string& path) {
    auto db = doc_store::db_conn(app_);
    auto t = db->query_text("SELECT text FROM chunks WHERE source_id = ? AND path = ?", "__image_assets__", path);
    return t && *t ? **t : std::string();
  };
  ImageAssetRecord useful = record("m", " pics/a.png ", "pics/a.png");
  useful.isUseful = true;
  useful.visualSummary = "一只猫";
  index_image_asset_if_needed(app_, useful, library_);
  EXPECT_EQ(rows("pics/a.png"), 1);
  EXPECT_NE(texts("pics/a.png").find("摘要：一只猫"), std::string::npos) << texts("pics/a.png");
  const auto embeddings = server_.requests(kyv::testing::kEmbeddingsRoute).size();
  EXPECT_GE(embeddings, 1u);

  index_image_asset_if_needed(app_, useful, library_);
  EXPECT_EQ(server_.requests(kyv::testing::kEmbeddingsRoute).size(), embeddings);

  ImageAssetRecord pending = useful;
  pending.analysisPending = true;
  index_image_asset_if_needed(app_, pending, library_);
  EXPECT_EQ(rows("pics/a.png"), 0);

}

}  // namespace
}  // namespace kyv::image_assets_testing
