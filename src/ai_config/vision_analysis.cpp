#include "ai_config/vision_analysis.h"

namespace kyv::ai_config {

Result<VisionImageAssetAnalysis> parse_vision_image_analysis(std::string_view json_text) {
  KYV_TRY(Json value, parse_json(json_text));
  if (!value.is_object())
    return fail(decode::invalid_type(value, decode::expected_text<VisionImageAssetAnalysis>()));
  return decode::decode<VisionImageAssetAnalysis>(value);
}

VisionImageAssetAnalysis normalize_vision_image_analysis(VisionImageAssetAnalysis a) {
  if (a.rejection_reasons.empty()) {
    if (a.is_ad_or_banner) a.rejection_reasons.push_back("广告或横幅");
    if (a.is_qr_or_barcode) a.rejection_reasons.push_back("二维码或条码");
    if (a.is_logo_or_watermark_only) a.rejection_reasons.push_back("纯 Logo 或水印");
    if (a.is_decorative_or_tiny) a.rejection_reasons.push_back("装饰图或过小缩略图");
  }
  if (a.is_ad_or_banner || a.is_qr_or_barcode || a.is_logo_or_watermark_only || a.is_decorative_or_tiny)
    a.is_useful = false;
  return a;
}

}  // namespace kyv::ai_config
