#include "ai_config/vision_analysis.h"

#include <gtest/gtest.h>

namespace kyv::ai_config {
namespace {

TEST(VisionImageAnalysis, Normalisation) {
  struct Case {
    const char* json;
    bool useful;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"{}", false, {}},
      {R"({"isUseful":true})", true, {}},
      {R"({"isUseful":true,"isAdOrBanner":true})", false, {"广告或横幅"}},
      {R"({"isDecorativeOrTiny":true,"isQrOrBarcode":true})", false, {"二维码或条码", "装饰图或过小缩略图"}},
      {R"({"isAdOrBanner":true,"isQrOrBarcode":true,"isLogoOrWatermarkOnly":true,"isDecorativeOrTiny":true})",
       false,
       {"广告或横幅", "二维码或条码", "纯 Logo 或水印", "装饰图或过小缩略图"}},
      {R"({"isUseful":true,"isLogoOrWatermarkOnly":true,"rejectionReasons":["mine"]})", false, {"mine"}},
      {R"({"isUseful":true,"rejectionReasons":["mine"],"extra":{"any":1}})", true, {"mine"}},
  };
  for (const auto& c : cases) {
    auto read = parse_vision_image_analysis(c.json);
    ASSERT_TRUE(read) << c.json << ": " << read.error();
    auto n = normalize_vision_image_analysis(*read);
    EXPECT_EQ(n.is_useful, c.useful) << c.json;
    EXPECT_EQ(n.rejection_reasons, c.reasons) << c.json;
  }
}

TEST(VisionImageAnalysis, UnreadableAnswers) {
  for (const char* json : {R"({"isUseful":true,"isUseful":false})", R"({"isUseful":"true"})", R"({"summary":null})",
                           R"({"tags":["a",1]})", "[]", "not json"})
    EXPECT_FALSE(parse_vision_image_analysis(json)) << json;
}

}  // namespace
}  // namespace kyv::ai_config
