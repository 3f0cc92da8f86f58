#include "role_config/builtin_roles.h"

#include <algorithm>
#include <optional>

namespace kyv::role_config {
namespace {

using Ids = std::optional<std::vector<std::string>>;

Ids ids(std::initializer_list<const char*> list) { return std::vector<std::string>(list.begin(), list.end()); }

RoleDef builtin(const char* id, const char* name, const char* avatar, const char* style, const char* skill,
                const char* description, const char* summary, Ids rag, Ids plan_step) {
  RoleDef role;
  role.id = id;
  role.display_name = name;
  role.avatar = avatar;
  role.description = description;
  role.capabilities_summary = summary;
  role.style_id = style;
  role.skill_id = skill;
  role.tool_ids_rag = std::move(rag);
  role.tool_ids_plan_step = std::move(plan_step);
  role.builtin = true;
  return role;
}

}  // namespace

bool is_builtin_role_id(std::string_view id) {
  return std::find(BUILTIN_ROLE_IDS.begin(), BUILTIN_ROLE_IDS.end(), id) != BUILTIN_ROLE_IDS.end();
}

std::vector<RoleDef> builtin_role_defs() {
  std::vector<RoleDef> roles;
  roles.reserve(BUILTIN_ROLE_IDS.size());
  roles.push_back(builtin(
      "assistant", "助手", "\U0001F916", "default", "rag/chat-tool-assistant", "负责理解用户需求、选择路径并调度合适角色",
      "默认总控：可直接回答，或用知识库与联网检索；在设置中开启文件工具时可列出并只读工作区文件。简单网页搜索不必再委托。"
      "深检索、多轮读文件与证据比对、长程调研可交给研究员或计划；知识治理、文件夹查询管理与长文改写交给对应角色。",
      ids({"Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Hl", "Hc", "Hd", "Ws", "Wv", "Wo", "Wb", "Wa",
           "Wx", "Wi", "Wc", "Fl", "Fr", "Io", "Im", "Iv", "If", "Pf", "Pl", "Pp", "Ph", "Pm", "Pw", "Po",
           "Pn", "Ps", "Pb", "C",  "Sl", "Sg", "Sp", "Sr", "Sc", "Sd", "Sh", "Es", "Ec", "Eu", "Ep", "D"}),
      ids({"Pf", "Pl", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb", "Ka", "Kr", "Kc", "Kt",
           "Kd", "Km", "Ts", "Tr", "Hl", "Hc", "Hd", "Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi",
           "Wc", "Fr", "Fl", "C",  "Sl", "Sg", "Sp", "Sr", "Sc", "Sd", "Sh", "D",  "Io", "Im",
           "Tk", "Iv", "If", "Os", "Od", "Ou", "Or", "Vl", "Vr", "Vs", "Vw", "Vp", "Xs"})));
  roles.push_back(builtin("agent_builder", "智能体创建助手", "\U0001F6E0\uFE0F", "default", "rag/agent-builder",
                          "帮你在聊天里创建新的自定义智能体",
                          "查询已安装的 Skill/MCP/CLI，理解你的需求并生成配置提案；确认后创建可在设置查看的智能体。",
                          ids({"Io"}), std::nullopt));
  roles.push_back(builtin(
      "researcher", "研究员", "\U0001F50E", "detailed", "rag/researcher", "信息充分、分析展开的研究员",
      "检索知识库、联网搜索、读文件与前序步骤结论；不做实体写入。适合调研、信息汇总、研究结论。",
      ids({"Pf", "Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc",
           "Fr", "Fl"}),
      ids({"Pf", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb", "Ka", "Kr", "Kc", "Kt", "Kd",
           "Km", "Ts", "Tr", "Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc", "Fr", "Fl"})));
  roles.push_back(builtin("governance", "知识管理员", "\U0001F9ED", "professional", "governance/entity-manager",
                          "定义明确、审稿式的知识治理",
                          "团队中唯一有权限进行知识治理的AI：负责概念/实体维护，以及技术卡片的创建、修订、发布与失效管理；"
                          "文件/文件夹新建/移动/删除/改名；其他事情不要找他。",
                          std::nullopt, std::nullopt));
  const Ids summarizer_tools = ids({"Fr", "Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Hl", "Hc", "Hd"});
  roles.push_back(builtin("summarizer", "提炼者", "\U0001F9EA", "default", "rag/summarizer",
                          "长文多轮读取与提炼，不写文档、不调 P",
                          "擅长长文或多份材料的多轮分块读取与归纳提炼；只读不写，不治理实体。适合「先提炼、后写作」流程中的提炼者步骤。",
                          summarizer_tools, summarizer_tools));
  roles.push_back(builtin(
      "writer", "写作者", "\u270D", "default", "rag/writer", "提纲→分章多轮起草，可计划分步或先由提炼者整理再写",
      "擅长提纲、分章写作与多轮起草；可结合前序提炼结果；长文或需论证时先提纲再写，材料多时先由提炼者整理再写。",
      ids({"Pf", "Pl", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb", "Fl", "Fr", "Fw", "Fk", "Ka", "Kr",
           "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc", "Fe"}),
      ids({"Pf", "Pl", "Fl", "Fr", "Fw", "Fk", "Ka", "Kr", "Kc", "Kt", "Kd", "Km",
           "Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc", "Ts", "Tr", "Fe"})));
  return roles;
}

std::string default_style_id() { return std::string(kDefaultStyleId); }

std::string role_system_fallback_body(std::string_view role_id) {
  if (role_id == "governance") return "负责概念/实体治理，以及技术卡片的创建、更新、发布与失效管理。";
  return std::string(kGenericFallbackBody);
}

}  // namespace kyv::role_config
