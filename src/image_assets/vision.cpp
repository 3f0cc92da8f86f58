#include "image_assets/vision.h"

#include <fmt/format.h>

#include "ai_client/chat.h"
#include "ai_client/deltas.h"
#include "ai_client/request.h"
#include "ai_client/sanitize.h"
#include "ai_config/limits.h"
#include "ai_config/routes.h"
#include "core/encoding.h"
#include "core/log.h"
#include "core/utf8.h"
#include "prompt/agent_time.h"

namespace kyv::image_assets {

const std::string_view kVisionSystemPrompt =
    "你是图片内容审核与描述助手。只输出一个 JSON 对象，不要 Markdown、不要代码围栏。\n"
    "字段（camelCase）：\n"
    "{\"isUseful\":bool,\"isAdOrBanner\":bool,\"isQrOrBarcode\":bool,\"isLogoOrWatermarkOnly\":bool,"
    "\"isDecorativeOrTiny\":bool,\"summary\":string,\"detail\":string,\"ocrText\":string,\"tags\":string[],"
    "\"suggestedTopics\":string[],\"rejectionReasons\":string[]}\n"
    "规则：isUseful 表示是否适合作为知识类文章插图（信息图、示意图、照片主体内容等）。广告条、二维码、纯品牌 Logo、"
    "无意义装饰/极糊小图应为 false。summary 为一句中文，detail 为 2-4 句。无文字则 ocrText 用空字符串。";

namespace {

constexpr std::size_t kSummaryFromContextChars = 200;
constexpr std::string_view kBudgetExhausted = "vision_budget_exhausted";

bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

// The first 200 characters of the context as the summary, when not blank.
void summary_from_context(ImageAssetRecord& record, std::string_view context_text) {
  const std::string cut = utf8::truncate_chars(context_text, kSummaryFromContextChars);
  if (!is_blank(cut)) record.visualSummary = cut;
}

Result<VisionImageAssetAnalysis> request_verdict(const doc_store::AppHandle& app, const ai_config::ClientAndModel& route,
                                                 std::string_view bytes, std::string_view mime,
                                                 std::string_view hint) {
  const std::string image_url = fmt::format("data:{};base64,{}", mime, encoding::base64_encode(bytes));
  const std::string context = fmt::format("上下文（可结合理解）：\n{}\n请仅根据图片与上下文输出 JSON。", utf8::trim(hint));
  Json messages = Json::array();
  messages.push_back(ai_client::system_message(kVisionSystemPrompt));
  messages.push_back(ai_client::user_message_with_optional_images(context, {image_url}));
  ai_client::log_chat_request(route.model, messages);

  ai_client::ChatRequest request;
  request.model = route.model;
  request.max_tokens = std::min(
      ai_config::max_completion_tokens_inner(app, messages, nullptr, ai_client::AiCapability::Vision), kVisionMaxTokens);
  request.messages = std::move(messages);
  ai_client::EndpointClient endpoint;
  endpoint.api_base = route.client.api_base;
  endpoint.api_key = route.client.api_key;
  KYV_TRY(Json response, ai_client::chat_completion_create(endpoint, std::move(request), std::nullopt));

  std::string content;
  if (response.is_object()) {
    auto choices = response.find("choices");
    if (choices != response.end() && choices->is_array() && !choices->empty()) {
      const Json& message = (*choices)[0].value("message", Json::object());
      if (auto it = message.find("content"); it != message.end() && it->is_string()) content = it->get<std::string>();
    }
  }
  const std::string cleaned =
      ai_client::strip_leading_sent_at_lines(ai_client::strip_hidden_blocks_internal(content, false, false));
  log::raw(fmt::format("[AI chat] <<< response ({} chars):\n{}", cleaned.size(), cleaned));
  auto verdict = ai_config::parse_vision_image_analysis(ai_client::extract_json_object_slice(cleaned));
  if (!verdict) return fail(fmt::format("Vision JSON 解析失败: {}", verdict.error()));
  return ai_config::normalize_vision_image_analysis(std::move(*verdict));
}

}  // namespace

std::pair<VisionImageAssetAnalysis, bool> analyze_bytes_with_vision(const doc_store::AppHandle& app,
                                                                    std::string_view bytes, std::string_view mime,
                                                                    std::string_view hint) {
  auto route = ai_config::try_get_vision_client_and_model(app);
  if (route && !*route) {
    log::line("image_assets", "Vision 未配置，跳过图像理解");
    return {VisionImageAssetAnalysis{}, false};
  }
  auto verdict = route ? request_verdict(app, **route, bytes, mime, hint)
                       : Result<VisionImageAssetAnalysis>(fail(route.error()));
  if (!verdict) {
    log::line("image_assets", fmt::format("Vision 分析失败: {}", verdict.error()));
    return {VisionImageAssetAnalysis{}, false};
  }
  return {std::move(*verdict), true};
}

void apply_vision_to_record(ImageAssetRecord& record, const VisionImageAssetAnalysis& analysis, bool success) {
  record.analyzedAt = agent::time::now_iso();
  if (!success) {
    record.isUseful = false;
    record.analysisPending = true;
    return;
  }
  record.analysisPending = false;
  record.isUseful = analysis.is_useful;
  record.rejectionReasons = analysis.rejection_reasons;
  record.visualSummary = analysis.summary;
  record.visualDetail = analysis.detail;
  record.ocrText = analysis.ocr_text;
  record.tags = analysis.tags;
}

bool has_substantial_vision(const ImageAssetRecord& record) {
  if (record.analysisPending) return false;
  return !is_blank(record.visualSummary) || !is_blank(record.visualDetail) || !is_blank(record.ocrText);
}

void apply_metadata_fast_path(ImageAssetRecord& record, std::string_view context_text) {
  record.analyzedAt = agent::time::now_iso();
  record.isUseful = true;
  record.analysisPending = false;
  record.rejectionReasons.clear();
  summary_from_context(record, context_text);
}

void apply_metadata_degraded(ImageAssetRecord& record, std::uint64_t adjacent_plain_chars,
                             const rag_session_prefs::WebImageIngestProfile& profile,
                             std::optional<bool> image_page) {
  record.analyzedAt = agent::time::now_iso();
  record.analysisPending = false;
  record.rejectionReasons.clear();
  if (image_page == false && adjacent_plain_chars >= profile.min_adjacent_text_chars) {
    record.isUseful = true;
    return;
  }
  record.isUseful = false;
  record.rejectionReasons = {std::string(kBudgetExhausted)};
}

std::string build_library_vision_hint(std::string_view library_rel_path, const ImageAssetRecord& record) {
  std::string hint = fmt::format("库内相对路径：{}", library_rel_path);
  auto add = [&](std::string_view label, const std::optional<std::string>& value) {
    if (value && !is_blank(*value)) hint += fmt::format("；{}{}", label, utf8::trim(*value));
  };
  add("图片来源 URL：", record.sourcePageUrl);
  add("来源标题：", record.sourceTitle);
  add("检索/工具：", record.query);
  return hint;
}

void apply_image_analysis_plan(const doc_store::AppHandle& app, const ImageAnalysisPlan& plan,
                               ImageAssetRecord& record, const ImageAnalysisInputs& inputs) {
  switch (plan.kind) {
    case ImageAnalysisPlan::Kind::FastPath:
      apply_metadata_fast_path(record, inputs.context_text);
      return;
    case ImageAnalysisPlan::Kind::FullVision: {
      auto [analysis, success] = analyze_bytes_with_vision(app, inputs.bytes, inputs.mime, inputs.hint);
      apply_vision_to_record(record, analysis, success);
      return;
    }
    case ImageAnalysisPlan::Kind::Degraded:
      apply_metadata_degraded(record, plan.adjacent_plain_chars, inputs.profile, inputs.image_page);
      if (record.isUseful) summary_from_context(record, inputs.context_text);
      return;
  }
}

}  // namespace kyv::image_assets
