#include "ai_client/diagnostics.h"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "core/log.h"
#include "core/utf8.h"

namespace kyv::ai_client {

void console_diag(std::string_view tag, std::string_view message) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) seconds = 0;
  log::raw(fmt::format("[KYV {} ts={}] {}", tag, seconds, message));
  std::fflush(stderr);
}

std::string format_openai_sdk_error(std::string error_text) {
  std::string lower = utf8::to_ascii_lower(error_text);
  if (lower.find("rate_limited") != std::string::npos)
    return "检索/Embedding 服务返回限流（rate_limited）。当前网关错误体不是标准 OpenAI 格式，客户端无法按 ApiError "
           "解析；请稍后重试，或检查种子计划/Embedding 配额与并发。";
  if (lower.find("failed to deserialize api response") != std::string::npos)
    return fmt::format("Embedding 服务错误响应格式不兼容（非标准 OpenAI error 对象）：{}", error_text);
  return error_text;
}

}  // namespace kyv::ai_client
