// The vision model's verdict on one image and how it lands on a record.
//
// `analyze_bytes_with_vision` asks the model routed for vision once; it never
// fails: without a route, or on any failure, it logs one line and gives an
// empty verdict with the success flag false, and the record stays pending.
// Web-search images may get a cheaper plan instead (metadata fast path, or a
// degraded verdict once the run's vision budget is spent).
//
// Nothing here writes the catalogue: callers hold the record under the image
// store's mutex and save it themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai_config/vision_analysis.h"
#include "doc_store/app_db.h"
#include "image_assets/catalog.h"
#include "rag_session_prefs/rag_session_prefs.h"

namespace kyv::image_assets {

using ai_config::VisionImageAssetAnalysis;

// The instruction text of the request (four lines, 659 bytes).
extern const std::string_view kVisionSystemPrompt;
inline constexpr std::uint32_t kVisionMaxTokens = 900;

std::pair<VisionImageAssetAnalysis, bool> analyze_bytes_with_vision(const doc_store::AppHandle& app,
                                                                    std::string_view bytes, std::string_view mime,
                                                                    std::string_view hint);

void apply_vision_to_record(ImageAssetRecord& record, const VisionImageAssetAnalysis& analysis, bool success);

// Not pending, and a summary, detail or recognised text that is not blank.
bool has_substantial_vision(const ImageAssetRecord& record);

void apply_metadata_fast_path(ImageAssetRecord& record, std::string_view context_text);
void apply_metadata_degraded(ImageAssetRecord& record, std::uint64_t adjacent_plain_chars,
                             const rag_session_prefs::WebImageIngestProfile& profile,
                             std::optional<bool> image_page);

// "库内相对路径：{}" and the record's page, title and query, joined by "；".
std::string build_library_vision_hint(std::string_view library_rel_path, const ImageAssetRecord& record);

struct ImageAnalysisPlan {
  enum class Kind { FastPath, FullVision, Degraded };
  Kind kind = Kind::FullVision;
  std::uint64_t adjacent_plain_chars = 0;  // Degraded only
};

struct ImageAnalysisInputs {
  std::string_view bytes;
  std::string_view mime;
  std::string_view hint;
  rag_session_prefs::WebImageIngestProfile profile;
  std::string_view context_text;
  std::optional<bool> image_page;
};

void apply_image_analysis_plan(const doc_store::AppHandle& app, const ImageAnalysisPlan& plan,
                               ImageAssetRecord& record, const ImageAnalysisInputs& inputs);

}  // namespace kyv::image_assets
