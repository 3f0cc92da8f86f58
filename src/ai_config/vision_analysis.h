// The verdict a vision model gives on one image, as the image catalogue asks
// for it, and the rule applied before the catalogue stores it: a flagged
// image is never useful and always carries at least one rejection reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/result.h"

namespace kyv::ai_config {

struct VisionImageAssetAnalysis {
  bool is_useful = false;
  bool is_ad_or_banner = false;
  bool is_qr_or_barcode = false;
  bool is_logo_or_watermark_only = false;
  bool is_decorative_or_tiny = false;
  std::string summary;
  std::string detail;
  std::string ocr_text;
  std::vector<std::string> tags;
  std::vector<std::string> suggested_topics;
  std::vector<std::string> rejection_reasons;

  bool operator==(const VisionImageAssetAnalysis&) const = default;
};
KYV_RECORD(VisionImageAssetAnalysis, KYV_FIELD(is_useful, "isUseful").or_default(),
           KYV_FIELD(is_ad_or_banner, "isAdOrBanner").or_default(),
           KYV_FIELD(is_qr_or_barcode, "isQrOrBarcode").or_default(),
           KYV_FIELD(is_logo_or_watermark_only, "isLogoOrWatermarkOnly").or_default(),
           KYV_FIELD(is_decorative_or_tiny, "isDecorativeOrTiny").or_default(),
           KYV_FIELD(summary, "summary").or_default(), KYV_FIELD(detail, "detail").or_default(),
           KYV_FIELD(ocr_text, "ocrText").or_default(), KYV_FIELD(tags, "tags").or_default(),
           KYV_FIELD(suggested_topics, "suggestedTopics").or_default(),
           KYV_FIELD(rejection_reasons, "rejectionReasons").or_default());

// Reads the JSON object of the model's answer. Every key is optional; a
// repeated key or a value of the wrong type fails the read.
Result<VisionImageAssetAnalysis> parse_vision_image_analysis(std::string_view json_text);

// Fills Chinese reasons for the set flags when the model gave none, and
// clears `is_useful` when any flag is set. Nothing else changes.
VisionImageAssetAnalysis normalize_vision_image_analysis(VisionImageAssetAnalysis analysis);

}  // namespace kyv::ai_config
