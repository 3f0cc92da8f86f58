#include "tools_config/surface_meta.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tools_config/tool_ids.h"

namespace kyv::tools_config {
namespace {

struct KnownRow {
  std::string_view id;
  ToolSurfaceMeta meta;
};

// The 74 ids with display metadata of their own: the catalogue without `Pg`
// and the two live-feed entries, plus `Py`.
constexpr std::array<KnownRow, 74> kKnownRows = {{
    {"Ka", {"information", "local_knowledge", "entry", "默认检索", "默认综合检索本地知识库，传 q 即可。"}},
    {"Kr", {"information", "local_knowledge", "entry", "补证据片段", "Ka 结果不够时，补充检索证据片段。"}},
    {"Kc", {"information", "local_knowledge", "entry", "只查概念卡", "仅在概念实体卡片范围内检索。"}},
    {"Kt", {"information", "local_knowledge", "entry", "只查主题卡", "仅在主题记忆卡片范围内检索。"}},
    {"Kd", {"information", "local_knowledge", "entry", "只查文档卡", "仅在文档记忆卡片范围内检索。"}},
    {"Km", {"information", "local_knowledge", "entry", "读语义卡全文", "用前序 K* 命中返回的 p 读取语义卡全文。"}},
    {"Ts", {"information", "procedural_knowledge", "entry", "搜索经验卡", "搜索步骤型经验卡，适合产品、网页和流程操作。"}},
    {"Tr", {"information", "procedural_knowledge", "entry", "读取经验卡", "按 id 读取单张操作经验卡全文。"}},
    {"T", {"information", "procedural_knowledge", "entry", "经验卡（伞形）", "合并搜索与读取的单入口，通过 a 参数选动作。"}},
    {"Ws", {"information", "web_browsing", "entry", "网页搜索", "搜索外部网页，获取候选链接与摘要。"}},
    {"Wv", {"information", "web_browsing", "entry", "访问单个 URL", "只读抓取单个 URL 的页面内容。"}},
    {"Wo", {"information", "web_browsing", "entry", "打开网页会话", "Wv 不够时（SPA/登录/交互页）打开浏览器会话，返回 sid。"}},
    {"Wb", {"information", "web_browsing", "entry", "会话快照", "用 sid 获取浏览器会话当前页面快照。"}},
    {"Wa", {"information", "web_browsing", "entry", "页面交互操作", "在浏览器会话中执行点击、输入、滚动等操作。"}},
    {"Wx", {"information", "web_browsing", "entry", "抽取正文与结构", "从浏览器会话抽取可读正文、链接与结构信息。"}},
    {"Wi", {"information", "web_browsing", "entry", "下载网页图片", "从 URL 或浏览器会话下载图片资源。"}},
    {"Wc", {"information", "web_browsing", "entry", "关闭网页会话", "关闭已打开的浏览器会话并释放 sid。"}},
    {"Tq", {"governance", "tech_card_governance", "specialized", "搜索技术卡", "治理视角查看技术卡现状，避免重复维护。"}},
    {"Tc", {"governance", "tech_card_governance", "specialized", "新建技术卡", "创建技术卡草稿，沉淀流程经验。"}},
    {"Tu", {"governance", "tech_card_governance", "specialized", "更新技术卡", "更新现有技术卡内容和结构。"}},
    {"Tp", {"governance", "tech_card_governance", "specialized", "发布技术卡", "把草稿发布成可用版本。"}},
    {"Td", {"governance", "tech_card_governance", "specialized", "废弃技术卡", "将陈旧卡片标记为失效或被替代。"}},
    {"Hl", {"memory", "conversation_memory", "entry", "列出话题会话", "列出最近会话话题（标题、sid），不含正文。"}},
    {"Hc", {"memory", "conversation_memory", "entry", "读当前会话", "读取当前会话的聊天记录正文。"}},
    {"Hd", {"memory", "conversation_memory", "entry", "读指定会话", "用 Hl 返回的 sid 读取指定会话正文。"}},
    {"Mp", {"memory", "conversation_profile", "entry", "对话主体画像", "更新当前聊天对象的 persona、focus 与 style；稳定组织归属写入 persona。"}},
    {"Io", {"interaction", "interaction_bus", "entry", "用户选项", "向用户展示 1–3 个选项并等待选择。"}},
    {"Im", {"interaction", "interaction_bus", "entry", "外发消息", "发送文本或 Markdown 消息（自动路由普通/卡片）。"}},
    {"Tk", {"interaction", "task_tracking", "entry", "任务跟踪", "读取、更新或关闭由外发 tracking 创建的任务。"}},
    {"Iv", {"interaction", "interaction_bus", "entry", "外发语音", "向用户或外部渠道发送语音消息。"}},
    {"If", {"interaction", "interaction_bus", "entry", "外发附件", "向用户或外部渠道发送文件附件。"}},
    {"Os", {"interaction", "org_directory", "entry", "搜索组织用户", "在已启用的飞书等组织通讯录中按关键字搜索成员。"}},
    {"Od", {"interaction", "org_directory", "entry", "列出组织部门", "BFS 拉取组织部门树（默认深度 1，最多 5）。"}},
    {"Ou", {"interaction", "org_directory", "entry", "读取组织用户", "按 openId 查询组织通讯录中的用户详情。"}},
    {"Or", {"interaction", "org_directory", "entry", "解析组织身份", "由邮箱或手机号反查 openId，便于动态外发。"}},
    {"Vl", {"interaction", "vault_documents", "entry", "列出云文档", "列出云盘文件夹 / wiki 空间或节点的子条目（飞书）。"}},
    {"Vr", {"interaction", "vault_documents", "entry", "读取云文档", "按 nodeId + kind 读取云文档原文（docx / wiki→docx）。"}},
    {"Vs", {"interaction", "vault_documents", "entry", "搜索云文档", "按关键字跨云盘与 wiki 搜索文档（kind 可选）。"}},
    {"Vw", {"interaction", "vault_documents", "entry", "导入 Markdown 创建文档", "把 Markdown 通过 import_tasks 异步导入云盘并返回新文档信息。"}},
    {"Vp", {"interaction", "vault_documents", "entry", "管理协作者权限", "默认列出协作者；op=add 必须传 confirm=true 才会真正添加。"}},
    {"Pf", {"orchestration", "task_planning", "entry", "计划拆解", "把任务拆成步骤，供后续执行和协作。"}},
    {"Py", {"orchestration", "task_planning", "entry", "IM 待确认计划·批准并执行", "仅在外部 IM 桥接会话且已登记待确认 planId 时可用：将 proposed 计划批准并启动执行。"}},
    {"Pl", {"orchestration", "plan_history", "baseline", "列出历史计划", "列出已落盘的顶层委托计划摘要，便于在对话中定位 planId。"}},
    {"Pp", {"orchestration", "plan_context", "baseline", "读取计划详情", "读取计划元数据、步骤输出、大纲与章节等结构化信息。"}},
    {"Ph", {"orchestration", "plan_context", "baseline", "读取计划详情", "读取计划元数据、步骤输出、大纲与章节等结构化信息。"}},
    {"Pm", {"orchestration", "plan_context", "baseline", "读取计划详情", "读取计划元数据、步骤输出、大纲与章节等结构化信息。"}},
    {"Pw", {"orchestration", "plan_context", "baseline", "读取计划详情", "读取计划元数据、步骤输出、大纲与章节等结构化信息。"}},
    {"Po", {"orchestration", "plan_context", "baseline", "读取计划详情", "读取计划元数据、步骤输出、大纲与章节等结构化信息。"}},
    {"Pn", {"orchestration", "plan_context", "baseline", "读取计划详情", "读取计划元数据、步骤输出、大纲与章节等结构化信息。"}},
    {"Ps", {"orchestration", "plan_context", "baseline", "读取计划详情", "读取计划元数据、步骤输出、大纲与章节等结构化信息。"}},
    {"Pb", {"orchestration", "plan_context", "baseline", "读取计划详情", "读取计划元数据、步骤输出、大纲与章节等结构化信息。"}},
    {"C", {"orchestration", "channel_overview", "baseline", "渠道概况", "只读查看已配置外部渠道（微信/飞书等）的启用与连接状态，不含密钥。"}},
    {"Sl", {"orchestration", "task_scheduling", "entry", "列出调度任务", "查看当前已配置的定时任务列表。"}},
    {"Sg", {"orchestration", "task_scheduling", "entry", "读取调度任务", "查看单个定时任务的详细配置。"}},
    {"Sp", {"orchestration", "task_scheduling", "entry", "暂停调度任务", "暂停一个已存在的定时任务。"}},
    {"Sr", {"orchestration", "task_scheduling", "entry", "恢复调度任务", "恢复一个已暂停的定时任务。"}},
    {"Sc", {"orchestration", "task_scheduling", "entry", "创建或更新调度任务", "创建新任务，或按 id 更新已有定时任务。"}},
    {"Sd", {"orchestration", "task_scheduling", "entry", "删除调度任务", "删除一个已存在的定时任务。"}},
    {"Sh", {"orchestration", "task_scheduling", "entry", "读取调度历史", "查看某个定时任务的最近运行历史。"}},
    {"D", {"orchestration", "role_collaboration", "entry", "角色协作", "把子任务转派给更合适的智能体。"}},
    {"Vi", {"workspace", "app_metadata", "entry", "应用版本信息", "返回当前主程序版本，可选 online=true 同时检查更新。"}},
    {"Fe", {"workspace", "text_editing", "specialized", "文本改写", "对已有内容做局部编辑，不直接承担业务理解。"}},
    {"Fl", {"workspace", "file_access", "specialized", "浏览文件", "列目录、看文件树结构，用于先判断范围。"}},
    {"Fr", {"workspace", "file_access", "specialized", "读取文件", "读文件：m=read/outline/section/image；视频与含视频头的 .bin 自动视觉。"}},
    {"Fw", {"workspace", "file_access", "specialized", "写入文件", "创建或覆盖文件，用于落盘结果或修改。"}},
    {"Fk", {"workspace", "file_access", "specialized", "创建目录", "新建目录结构，给后续文件组织留位置。"}},
    {"Fm", {"workspace", "file_access", "specialized", "移动文件", "移动或重命名文件，整理工作区结构。"}},
    {"Fd", {"workspace", "file_access", "specialized", "删除文件", "删除已有文件或目录，属于较强操作能力。"}},
    {"Es", {"workspace", "concept_management", "specialized", "搜索概念实体", "查询现有实体，避免重复创建。"}},
    {"Ec", {"workspace", "concept_management", "specialized", "创建概念实体", "新增概念、对象或知识节点。"}},
    {"Eu", {"workspace", "concept_management", "specialized", "更新概念实体", "修改已有实体的字段与内容。"}},
    {"Ep", {"workspace", "concept_management", "specialized", "写入人物档案", "按人名维护画像；稳定组织归属作为 persona 自然文本。"}},
    {"Er", {"workspace", "concept_management", "specialized", "关联概念实体", "给实体之间补关系，完善知识网络。"}},
    {"Xs", {"workspace", "shell_exec", "specialized", "Shell 执行", "在本地终端执行命令并返回结果（Windows/macOS/Linux 跨平台）。"}},
}};

constexpr ToolSurfaceMeta kPluginRow = {"plugin", "partner_wasm", "wasm", "伙伴 WASM 工具",
                                        "插件 zip 注册的 WASM 工具（JSON 入出 ABI v1）。"};

std::string_view fallback_domain(std::string_view category) {
  if (category == "plan") return "orchestration";
  if (category == "memory") return "memory";
  if (category == "user_input") return "interaction";
  if (category == "governance") return "governance";
  if (category == "information") return "information";
  return "workspace";
}

}  // namespace

ToolSurfaceMeta tool_surface_meta(std::string_view id, std::string_view category) {
  if (is_wasm_plugin_tool_name(id)) return kPluginRow;
  auto known = std::find_if(kKnownRows.begin(), kKnownRows.end(),
                            [id](const KnownRow& row) { return row.id == id; });
  if (known != kKnownRows.end()) return known->meta;
  return {fallback_domain(category), "specialized_misc", "specialized", "未分类工具", ""};
}

std::vector<std::string> get_tool_contexts(std::string_view id) {
  std::vector<std::string> contexts;
  const bool plugin = is_wasm_plugin_tool_name(id);
  if (plugin || contains_tool_id(RAG_SELECTABLE_TOOL_IDS, id)) contexts.emplace_back("rag_chat");
  if (plugin || contains_tool_id(PLAN_STEP_LIST_TOOL_IDS, id)) contexts.emplace_back("plan_step");
  if (contains_tool_id(GOVERNANCE_TOOL_IDS, id)) contexts.emplace_back("governance");
  return contexts;
}

}  // namespace kyv::tools_config
