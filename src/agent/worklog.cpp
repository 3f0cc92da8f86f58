#include "agent/worklog.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "agent/numbered_jsonl.h"
#include "agent/plan_paths.h"
#include "core/json_parse.h"
#include "core/files.h"
#include "core/utf8.h"
#include "prompt/agent_time.h"
#include "tool_args/helpers.h"
#include "tool_runtime_core/react_loop.h"

namespace kyv::agent::worklog {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kFailurePrefixes = {
    "（invalid arguments", "（unsupported", "（unimplemented", "（禁止再次调用工具",
    "（已按任务约束阻断",
};
// The no-network gate's refusal: a blocked call is a failed call.
constexpr std::string_view kGateRefusalPrefix = "（已阻断工具";

SortedJson base_fields(std::optional<std::string_view> origin, std::string_view event,
                       const std::optional<std::string>& ref_path) {
  SortedJson base = SortedJson::object();
  base["ts"] = agent::time::now_iso();
  if (origin) base["origin"] = std::string(*origin);
  base["event"] = std::string(event);
  if (ref_path) base["ref_path"] = *ref_path;
  return base;
}

// The last line of a text that is not blank.
std::string_view last_non_blank_line(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.rfind('\n');
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    if (!utf8::trim(line).empty()) return line;
    if (start == std::string_view::npos) break;
    text = text.substr(0, start);
  }
  return {};
}

// ---- tool-call detail -----------------------------------------------------------

enum class Kind { Text, AnyText, Count };

struct FieldRule {
  std::string_view out;
  std::vector<std::string_view> keys;
  Kind kind = Kind::Text;
  std::size_t cut = 0;  // 0: whole
};

struct DetailRule {
  std::vector<std::string_view> names;  // exact names, or one prefix ending in ":"
  bool prefix = false;
  std::vector<FieldRule> fields;
  bool delegation_payload = false;
};

const std::vector<DetailRule>& detail_rules() {
  static const std::vector<DetailRule> rules = {
      {{"knowledge_search:"}, true, {{"query", {"query"}, Kind::AnyText, 80}, {"file_path", {"file_path", "path"}}}},
      {{"web_access:search"}, false, {{"query", {"query"}, Kind::AnyText, 60}}},
      {{"web_access:"}, true, {{"url", {"url", "query"}}, {"session_id", {"session_id", "sessionId"}}}},
      {{"chat_history:"}, true, {{"session_id", {"session_id", "sessionId"}}}},
      {{"web_search"}, false, {{"query", {"query"}, Kind::AnyText, 60}}},
      {{"retrieve", "retrieve_in_file"}, false, {{"query", {"query", "path"}, Kind::AnyText, 80}}},
      {{"Fr", "Fw", "Fk", "Fm", "Fd", "fs_read", "fs_write", "fs_move", "fs_delete", "fs_create_dir"},
       false,
       {{"path", {"path", "old_path"}, Kind::AnyText}}},
      {{"Io", "Im", "Iv", "Ic", "If", "interact"},
       false,
       {{"action", {"action"}},
        {"channel_id", {"channelId", "channel_id"}},
        {"target_id", {"targetId", "target_id"}},
        {"path", {"path"}}}},
      {{"Pl", "plan_list"}, false, {{"limit", {"limit"}, Kind::Count}, {"status", {"status"}}}},
      {{"Px"}, false, {{"step_index", {"stepIndex", "step_index"}, Kind::Count}}},
      {{"Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb"},
       false,
       {{"plan_id", {"planId", "plan_id"}},
        {"action", {"action"}},
        {"step_index", {"stepIndex", "step_index"}, Kind::Count}}},
      {{"Sl", "Sg", "Sp", "Sr", "Sc", "Sd", "Sh"},
       false,
       {{"job_id", {"id", "jobId"}}, {"limit", {"limit", "n"}, Kind::Count}}},
      {{"web_act_session"},
       false,
       {{"session_id", {"session_id", "sessionId"}},
        {"op", {"op"}},
        {"element_id", {"element_id", "elementId"}},
        {"target_ref", {"target_ref", "targetRef"}},
        {"frame_ref", {"frame_ref", "frameRef"}}}},
      {{"web_open_session", "web_close_session", "web_observe_session", "web_extract_session"},
       false,
       {{"session_id", {"session_id", "sessionId"}}, {"url", {"url"}}}},
      {{"D", "role_delegate"},
       false,
       {{"role_id", {"role", "r", "roleId", "role_id"}}, {"goal", {"goal", "g"}, Kind::Text, 120}},
       true},
  };
  return rules;
}

const DetailRule* rule_for(std::string_view tool) {
  for (const DetailRule& rule : detail_rules()) {
    for (std::string_view name : rule.names) {
      if (rule.prefix ? tool.starts_with(name) : tool == name) return &rule;
    }
  }
  return nullptr;
}

std::string cut_text(std::string_view text, std::size_t cut) {
  if (cut == 0) return std::string(text);
  const std::string_view head = utf8::prefix_chars(text, cut);
  if (head.size() == text.size()) return std::string(text);
  return fmt::format("{}…", head);
}

std::optional<SortedJson> field_value(const Json& arguments, const FieldRule& field) {
  for (std::string_view key : field.keys) {
    auto it = arguments.find(std::string(key));
    if (it == arguments.end()) continue;
    const Json& v = *it;
    if (field.kind == Kind::Count) {
      if (v.is_number_unsigned()) return SortedJson(v.get<std::uint64_t>());
      if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return SortedJson(v.get<std::int64_t>());
      return std::nullopt;
    }
    if (!v.is_string()) return std::nullopt;
    const auto& text = v.get_ref<const std::string&>();
    if (field.kind == Kind::Text && text.empty()) return std::nullopt;
    return SortedJson(cut_text(text, field.cut));
  }
  return std::nullopt;
}

std::optional<SortedJson> delegation_payload(const Json& arguments) {
  auto it = arguments.find("payload");
  if (it == arguments.end()) return std::nullopt;
  auto object = tools::helpers::object_from_maybe_stringified(to_sorted(*it));
  if (!object || !object->is_object()) return std::nullopt;
  auto kind = object->find("kind");
  if (kind == object->end() || !kind->is_string() || kind->get<std::string>() != "writer_write") return std::nullopt;
  SortedJson out = SortedJson::object();
  out["kind"] = "writer_write";
  auto path = object->find("path");
  out["path"] = path != object->end() && path->is_string() ? path->get<std::string>() : std::string();
  auto content = object->find("content");
  out["content_chars"] =
      content != object->end() && content->is_string() ? utf8::char_count(content->get_ref<const std::string&>()) : 0;
  auto append = object->find("append");
  out["append"] = append != object->end() && append->is_boolean() && append->get<bool>();
  return out;
}

}  // namespace

Result<void> worklog_append_in_step_dir(const fs::path& step_dir, std::string_view origin, std::string_view event,
                                        std::optional<std::string> ref_path, const Json& payload) {
  numbered_jsonl::AppendRequest request;
  request.folder = step_dir;
  request.file_name = kWorklogFileName;
  request.base = base_fields(origin, event, ref_path);
  request.payload = &payload;
  request.texts = {"创建步骤目录失败: {}", "打开 worklog 失败: {}", "写入 worklog 失败: {}"};
  return numbered_jsonl::append(request);
}

Result<void> worklog_append(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                            std::string_view origin, std::string_view event, std::optional<std::string> ref_path,
                            Json payload) {
  KYV_TRY(fs::path dir, plan_paths::step_dir(app, plan_id, step_index));
  return worklog_append_in_step_dir(dir, origin, event, std::move(ref_path), payload);
}

Result<void> plan_root_worklog_append_for_plan_dir(const fs::path& plan_dir, std::string_view event,
                                                   std::optional<std::string> ref_path, const Json& payload) {
  numbered_jsonl::AppendRequest request;
  request.folder = plan_dir;
  request.file_name = kWorklogFileName;
  request.base = base_fields(std::nullopt, event, ref_path);
  request.payload = &payload;
  request.texts = {"创建计划目录失败: {}", "打开计划 worklog 失败: {}", "写入计划 worklog 失败: {}"};
  if (event == "plan_completed") {
    request.skip_if = [](std::string_view text) {
      const SortedJson last = parse_json_sorted(last_non_blank_line(text)).value_or(SortedJson());
      if (!last.is_object()) return false;
      auto it = last.find("event");
      return it != last.end() && it->is_string() && it->get<std::string>() == "plan_completed";
    };
  }
  return numbered_jsonl::append(request);
}

std::string_view tool_call_phase(std::string_view text) {
  for (std::string_view prefix : kFailurePrefixes)
    if (text.starts_with(prefix)) return "error";
  if (text.starts_with(kGateRefusalPrefix)) return "error";
  if (tool_runtime_core::tool_text_says_not_run(text)) return "error";
  return "done";
}

std::string tool_call_summary(std::string_view text) {
  const std::string_view head = utf8::prefix_chars(text, kToolCallSummaryMaxChars);
  if (head.size() == text.size()) return std::string(text);
  return fmt::format("{}…", utf8::trim_end(head));
}

std::string worklog_tool_call_done(const doc_store::AppHandle& app, std::string_view plan_id,
                                   std::uint32_t step_index, std::string_view tool, std::string text) {
  Json payload = Json::object();
  payload["tool"] = std::string(tool);
  payload["phase"] = std::string(tool_call_phase(text));
  payload["summary"] = tool_call_summary(text);
  payload["result_chars"] = utf8::char_count(text);
  (void)worklog_append(app, plan_id, step_index, "executor", "tool_call", std::nullopt, std::move(payload));
  return text;
}

bool fw_status_text_is_success(std::string_view text) {
  text = utf8::trim(text);
  if (text.empty()) return false;
  if (text.find("Fw 失败") != std::string_view::npos || text.find("失败:") != std::string_view::npos) return false;
  for (std::string_view marker : {"已覆盖写入文件:", "已追加写入文件:", "已插入写入文件:"})
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

bool worklog_has_successful_fw(const fs::path& step_dir) {
  auto text = files::read_file(step_dir / kWorklogFileName);
  if (!text || !utf8::is_valid(*text)) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    if (utf8::trim(line).empty()) continue;
    const SortedJson value = parse_json_sorted(line).value_or(SortedJson());
    if (!value.is_object()) continue;
    auto text_of = [&](const char* key) -> std::optional<std::string> {
      auto it = value.find(key);
      if (it == value.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    if (text_of("event") != "tool_call" || text_of("phase") != "done") continue;
    std::optional<std::string> tool = text_of("tool");
    bool is_fw = tool == "Fw" || tool == "fs_write";
    if (!is_fw) {
      auto detail = value.find("detail");
      is_fw = detail != value.end() && detail->is_object() && detail->contains("tool") &&
              (*detail)["tool"].is_string() && (*detail)["tool"].get<std::string>() == "Fw";
    }
    if (!is_fw) continue;
    std::string joined;
    bool any = false;
    for (const char* key : {"summary", "resultSummary", "text"}) {
      if (auto part = text_of(key)) {
        if (any) joined.push_back('\n');
        joined += *part;
        any = true;
      }
    }
    if (fw_status_text_is_success(joined)) return true;
  }
  return false;
}

Json build_tool_call_detail(std::string_view tool_name, const Json& arguments) {
  SortedJson detail = SortedJson::object();
  detail["tool"] = std::string(tool_name);
  if (const DetailRule* rule = rule_for(tool_name); rule != nullptr && arguments.is_object()) {
    for (const FieldRule& field : rule->fields)
      if (auto value = field_value(arguments, field)) detail[std::string(field.out)] = std::move(*value);
    if (rule->delegation_payload)
      if (auto payload = delegation_payload(arguments)) detail["payload"] = std::move(*payload);
  }
  return Json(detail);
}

}  // namespace kyv::agent::worklog
