#include "ai_client/editor_commands.h"

#include <fmt/format.h>

#include "ai_client/chat.h"
#include "ai_client/hooks.h"
#include "ai_client/request.h"
#include "ai_client/sanitize.h"
#include "commands/args.h"
#include "commands/router.h"
#include "doc_store/command_helpers.h"

namespace kyv::ai_client {
namespace {

constexpr std::string_view kPolishPrompt =
    "你是一个写作助手。将用户给出的文本进行润色，保持原意，使表达更清晰流畅。直接输出润色后的全文，不要解释。";
constexpr std::string_view kCommentPrompt =
    "你是一个写作助手。对用户给出的文本给出简短的评语或改进建议（一两句话即可）。直接输出评语或建议，不要解释。";
constexpr std::string_view kContinuePrompt =
    "你是一个写作助手。根据用户给出的文本，自然续写一段内容。直接输出续写内容（不含用户原文），不要解释。"
    "上下文会标明插入点与所在顶层块编号：请在插入点之后续写，承接文脉，不要重复插入点之前已完整出现的段落。"
    "若上下文含「画图输出约定」或涉及 Mermaid/ASCII 图表：必须用 ```mermaid … ``` 或 ``` … ``` 成对围栏包裹，禁止裸源码。";
constexpr std::string_view kCompletePrompt =
    "你是一个写作助手。根据用户的简短指示和上下文，直接输出补充或修改后的完整内容，不要解释。"
    "上下文中的「插入位置说明」与节选里的插入点标记表示：生成内容将插入编辑器中该位置；请只输出该处应出现的一段正文，承接前后文，不要输出整篇重排。"
    "若上下文含「画图输出约定」或用户要画流程图/示意图/Mermaid/ASCII 图：必须用 Markdown 代码块围栏包裹图表全文——Mermaid 用 ```mermaid 起头、``` 收尾；ASCII 用 ``` 起头、``` 收尾；禁止只输出无围栏的裸源码。";
constexpr std::string_view kMermaidPrompt =
    "你是 Mermaid 绘图助手。请根据用户需求生成或修正 Mermaid 代码。\n"
    "硬性要求（必须遵守）：\n"
    "1) 必须用 Markdown 代码块围栏包裹全部输出：第一行单独为 ```mermaid，最后一行单独为 ```，中间仅含 Mermaid 源码；不要额外说明文字、不要 JSON。\n"
    "2) 若只能输出裸源码（无围栏），也可接受，但不要夹杂解释段落。\n"
    "3) 禁止输出 <redacted_thinking>、reasoning、think 等任何思考过程标签或内容。\n"
    "4) 严格使用 Mermaid 官方支持的语法与关键字，不允许自造语法。\n"
    "5) 输出必须可被 Mermaid 渲染（当前环境 Mermaid v11）。\n"
    "6) 若用户要求修改，则尽量保留当前图的结构与风格。\n"
    "7) 如果用户描述不完整或存在歧义，优先产出最稳妥、可渲染的 flowchart 语法。";
constexpr std::string_view kExcalidrawPrompt =
    "你是 Excalidraw 画布助手。请根据用户需求生成可直接注入画布的 ExcalidrawElementSkeleton JSON。\n"
    "硬性要求（必须遵守）：\n"
    "1) 只输出一个 JSON 数组（ExcalidrawElementSkeleton[]），可用 ```json … ``` 围栏包裹；数组外不要任何说明文字。\n"
    "2) 禁止输出 <think>、reasoning、think 等思考过程标签或内容。\n"
    "3) 禁止输出 Mermaid、ASCII 图或其它非 JSON 格式。\n"
    "4) 本轮仅使用 type：rectangle、ellipse、diamond、text、arrow、line；不要 image、frame、magicframe。\n"
    "5) 每个可见元素需有合理的 x、y 坐标与尺寸，避免全部堆在 (0,0) 或互相重叠。\n"
    "6) 若用户要求修改，在现有结构基础上调整并仍只输出完整 JSON 数组。\n"
    "7) JSON 必须可被标准 JSON.parse 解析（无注释、无尾逗号）。";

Result<std::string> ask(const AppHandle& app, std::string system_prompt, std::string user_text) {
  Json messages = Json::array({system_message(system_prompt), user_message(user_text)});
  return chat(app, std::move(messages));
}

std::string with_reference(std::string_view fixed, const std::optional<std::string>& reference) {
  if (!reference) return std::string(fixed);
  return fmt::format("{}\n\n---\n\n{}", fixed, *reference);
}

std::string drawing_user_text(std::string_view prompt, const std::optional<std::string>& context) {
  return context ? fmt::format("{}\n\n用户需求：{}", *context, prompt) : std::string(prompt);
}

Result<std::string> drawing(const AppHandle& app, std::string system_prompt, std::string user_text) {
  KYV_TRY(auto answer, ask(app, std::move(system_prompt), std::move(user_text)));
  return strip_think_blocks(answer);
}

using doc_store::command_helpers::handle_of;

Result<Json> as_json(Result<std::string> r) {
  if (!r) return fail(r.error());
  return Json(std::move(*r));
}

}  // namespace

Result<std::string> ai_polish(const AppHandle& app, std::string_view text) {
  return ask(app, std::string(kPolishPrompt), std::string(text));
}

Result<std::string> ai_comment(const AppHandle& app, std::string_view text) {
  return ask(app, std::string(kCommentPrompt), fmt::format("请对以下内容提意见或给评语：\n{}", text));
}

Result<std::string> ai_continue(const AppHandle& app, std::string_view text) {
  return ask(app, std::string(kContinuePrompt), fmt::format("请续写：\n{}", text));
}

Result<std::string> ai_complete(const AppHandle& app, std::string_view prompt, const std::optional<std::string>& context) {
  std::string user = context ? fmt::format("上下文：\n{}\n\n用户指示：{}", *context, prompt) : std::string(prompt);
  return ask(app, std::string(kCompletePrompt), std::move(user));
}

Result<std::string> ai_mermaid_complete(const AppHandle& app, std::string_view prompt,
                                        const std::optional<std::string>& context) {
  return drawing(app, with_reference(kMermaidPrompt, hooks::mermaid_editor_ai_extended_reference(app)),
                 drawing_user_text(prompt, context));
}

Result<std::string> ai_excalidraw_complete(const AppHandle& app, std::string_view prompt,
                                           const std::optional<std::string>& context) {
  return drawing(app, with_reference(kExcalidrawPrompt, hooks::excalidraw_editor_ai_extended_reference(app)),
                 drawing_user_text(prompt, context));
}

std::string_view editor_system_prompt(std::string_view command) {
  if (command == "ai_polish") return kPolishPrompt;
  if (command == "ai_comment") return kCommentPrompt;
  if (command == "ai_continue") return kContinuePrompt;
  if (command == "ai_complete") return kCompletePrompt;
  if (command == "ai_mermaid_complete") return kMermaidPrompt;
  if (command == "ai_excalidraw_complete") return kExcalidrawPrompt;
  return {};
}

void register_commands(commands::Router& router) {
  using Fn = Result<std::string> (*)(const AppHandle&, std::string_view);
  auto text_command = [&router](std::string_view name, Fn fn) {
    router.set_handler(name, [fn](commands::Call& call) -> Result<Json> {
      commands::Args args(call);
      KYV_TRY(auto text, args.get<std::string>("text"));
      return as_json(fn(handle_of(call), text));
    });
  };
  text_command("ai_polish", &ai_polish);
  text_command("ai_comment", &ai_comment);
  text_command("ai_continue", &ai_continue);

  using PromptFn = Result<std::string> (*)(const AppHandle&, std::string_view, const std::optional<std::string>&);
  auto prompt_command = [&router](std::string_view name, PromptFn fn) {
    router.set_handler(name, [fn](commands::Call& call) -> Result<Json> {
      commands::Args args(call);
      KYV_TRY(auto prompt, args.get<std::string>("prompt"));
      KYV_TRY(auto context, args.get<std::optional<std::string>>("context"));
      return as_json(fn(handle_of(call), prompt, context));
    });
  };
  prompt_command("ai_complete", &ai_complete);
  prompt_command("ai_mermaid_complete", &ai_mermaid_complete);
  prompt_command("ai_excalidraw_complete", &ai_excalidraw_complete);
}

}  // namespace kyv::ai_client
