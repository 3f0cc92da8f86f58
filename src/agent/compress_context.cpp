#include "agent/compress_context.h"

#include <fmt/format.h>

#include "ai_client/chat.h"
#include "ai_client/request.h"
#include "commands/args.h"
#include "commands/router.h"
#include "core/utf8.h"
#include "doc_store/command_helpers.h"

namespace kyv::agent {

namespace {

constexpr std::string_view kCompressSystemText =
    "请将以下研究过程的中间输出压缩为一段简洁的摘要（200字以内），保留关键结论和数据，去除冗余叙述。"
    "只输出摘要文本，不要加标题或说明。";

Result<Json> compress_command(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto content, args.get<std::string>("content"));
  KYV_TRY(auto summary, agent_compress_context(doc_store::command_helpers::handle_of(call), std::move(content)));
  return Json(std::move(summary));
}

}  // namespace

Result<std::string> agent_compress_context(const doc_store::AppHandle& app, std::string content) {
  if (utf8::trim(content).empty()) return std::string();
  const std::string_view head = utf8::prefix_chars(content, kCompressMaxInputChars);
  Json messages = Json::array();
  messages.push_back(ai_client::system_message(kCompressSystemText));
  messages.push_back(ai_client::user_message(fmt::format("需要压缩的内容：\n\n{}", head)));
  KYV_TRY(auto answer, ai_client::chat(app, std::move(messages)));
  return std::string(utf8::trim(answer));
}

void register_compress_context_command(commands::Router& router) {
  router.set_handler("agent_compress_context", compress_command);
}

}  // namespace kyv::agent
