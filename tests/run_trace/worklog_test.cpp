// Step and plan worklogs: the closing line of tool calls, the plan completion
// rule, the file-write check and the call detail.
#include <gtest/gtest.h>

#include <sstream>

#include "agent/worklog.h"
#include "platform/headless_shell.h"
#include "prompt/agent_time.h"
#include "support/temp_env.h"

namespace kyv::agent::worklog {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> raw_lines(const fs::path& file) {
  std::vector<std::string> out;
  if (!fs::exists(file)) return out;
  std::istringstream in(kyv::testing::read_file(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class WorklogTest : public ::testing::Test {
 protected:
  fs::path step(const std::string& plan, int index) {
    return env.app_data() / "agent-plans" / plan / ("step-" + std::to_string(index));
  }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  doc_store::AppHandle app{&shell, nullptr};
  agent::time::ScopedClock clock{[] { return agent::time::SystemTime(std::chrono::seconds(1767323045)); }};
};

TEST_F(WorklogTest, ToolCallDoneLineGolden) {
  const std::string text = "（invalid arguments: path 为必填）";
  EXPECT_EQ(worklog_tool_call_done(app, "rag", 0, "fs_read", text), text);
  EXPECT_EQ(raw_lines(step("rag", 0) / "worklog.jsonl"),
            std::vector<std::string>{
                R"({"event":"tool_call","origin":"executor","phase":"error","result_chars":29,"seq":1,)"
                R"("summary":"（invalid arguments: path 为必填）","tool":"fs_read","ts":"2026-01-02T03:04:05Z"})"});
  EXPECT_EQ(worklog_tool_call_done(app, "", 0, "fs_read", "x"), "x");
  EXPECT_EQ(worklog_append(app, "", 0, "executor", "e", std::nullopt, Json::object()).error(), "plan_id 不能为空");
  EXPECT_FALSE(fs::exists(env.app_data() / "agent-plans" / "step-0"));
}

TEST_F(WorklogTest, PhaseAndSummaryOfToolTexts) {
  const std::string s300(300, 's');
  const std::string s301 = std::string(297, 's') + "   x";
  struct Case {
    std::string text;
    std::string phase;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"（invalid arguments: x）", "error", "（invalid arguments: x）"},
      {"（unsupported tool）", "error", "（unsupported tool）"},
      {"（unimplemented）", "error", "（unimplemented）"},
      {"（禁止再次调用工具 `Fr`）", "error", "（禁止再次调用工具 `Fr`）"},
      {"（已按任务约束阻断）", "error", "（已按任务约束阻断）"},
      {"（已阻断工具 Ws：本任务不联网）", "error", "（已阻断工具 Ws：本任务不联网）"},
      {"（tool Ka is not available in this build）", "error", "（tool Ka is not available in this build）"},
      {"（工具「Zz」不在可用工具列表中。）", "error", "（工具「Zz」不在可用工具列表中。）"},
      {" （invalid arguments: x）", "done", " （invalid arguments: x）"},
      {s300, "done", s300},
      {s301, "done", std::string(297, 's') + "…"},
      {"", "done", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_call_phase(c.text), c.phase) << c.text;
    EXPECT_EQ(tool_call_summary(c.text), c.summary) << c.text;
  }
  worklog_tool_call_done(app, "p", 1, "Fr", "");
  const Json line = Json::parse(raw_lines(step("p", 1) / "worklog.jsonl").at(0));
  EXPECT_EQ(line["result_chars"], 0);
  EXPECT_EQ(line["summary"], "");
}

TEST_F(WorklogTest, PlanCompletedIsWrittenOnceInARow) {
  const fs::path plan = env.app_data() / "agent-plans" / "p";
  const Json payload{{"output_chars", 5}};
  ASSERT_TRUE(plan_root_worklog_append_for_plan_dir(plan, "plan_completed", "/x/output.md", payload));
  ASSERT_TRUE(plan_root_worklog_append_for_plan_dir(plan, "plan_completed", "/x/output.md", payload));
  EXPECT_EQ(raw_lines(plan / "worklog.jsonl").size(), 1u);
  ASSERT_TRUE(plan_root_worklog_append_for_plan_dir(plan, "note", std::nullopt, Json::object()));
  ASSERT_TRUE(plan_root_worklog_append_for_plan_dir(plan, "plan_completed", "/x/output.md", payload));
  const std::vector<std::string> lines = raw_lines(plan / "worklog.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            R"({"event":"plan_completed","output_chars":5,"ref_path":"/x/output.md","seq":1,"ts":"2026-01-02T03:04:05Z"})");
  EXPECT_EQ(Json::parse(lines[2])["seq"], 3);
}

TEST_F(WorklogTest, FileWriteChecks) {
  const std::vector<std::pair<std::string, bool>> texts = {
      {"已覆盖写入文件: notes/a.md", true},   {"  已追加写入文件: a.md  ", true}, {"已插入写入文件: a.md", true},
      {"已覆盖写入文件: a.md（Fw 失败）", false}, {"写入失败: 已覆盖写入文件: a.md", false},
      {"", false},                             {"  ", false},                        {"ok", false},
  };
  for (const auto& [text, want] : texts) EXPECT_EQ(fw_status_text_is_success(text), want) << text;

  const fs::path dir = env.root() / "step";
  EXPECT_FALSE(worklog_has_successful_fw(dir));
  auto line = [](const Json& j) { return j.dump() + "\n"; };
  kyv::testing::write_file(dir / "worklog.jsonl",
                           line({{"event", "tool_call"}, {"phase", "error"}, {"tool", "Fw"}, {"summary", "已覆盖写入文件: a"}}) +
                               line({{"event", "tool_call"}, {"phase", "done"}, {"tool", "Fr"}, {"summary", "已覆盖写入文件: a"}}) +
                               "garbage\n\n");
  EXPECT_FALSE(worklog_has_successful_fw(dir));
  kyv::testing::write_file(dir / "worklog.jsonl",
                           line({{"event", "tool_call"}, {"phase", "done"}, {"tool", "fs_write"}, {"summary", "已追加写入文件: a"}}));
  EXPECT_TRUE(worklog_has_successful_fw(dir));
  kyv::testing::write_file(dir / "worklog.jsonl",
                           line({{"event", "tool_call"}, {"phase", "done"}, {"tool", "x"}, {"detail", {{"tool", "Fw"}}},
                                 {"resultSummary", "已覆盖"}, {"text", "写入文件: b"}}));
  EXPECT_FALSE(worklog_has_successful_fw(dir));  // joined with a line break: no marker
  kyv::testing::write_file(dir / "worklog.jsonl",
                           line({{"event", "tool_call"}, {"phase", "done"}, {"detail", {{"tool", "Fw"}}},
                                 {"text", "已插入写入文件: b"}}));
  EXPECT_TRUE(worklog_has_successful_fw(dir));
  kyv::testing::write_file(dir / "worklog.jsonl", "\xFF" + line({{"event", "tool_call"}, {"phase", "done"}, {"tool", "Fw"},
                                                                  {"summary", "已覆盖写入文件: a"}}));
  EXPECT_FALSE(worklog_has_successful_fw(dir));
}

TEST(ToolCallDetail, RulesByName) {
  const std::string goal120(120, 'g');
  const std::string query61 = std::string(58, 'q') + "   ";
  struct Case {
    std::string tool;
    std::string arguments;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"knowledge_search", R"({"query":"q"})", R"({"tool":"knowledge_search"})"},
      {"knowledge_search:lib", R"({"query":"","path":"a.md"})", R"({"file_path":"a.md","query":"","tool":"knowledge_search:lib"})"},
      {"Fr", R"({"path":""})", R"({"path":"","tool":"Fr"})"},
      {"interact", R"({"path":"","action":"send","channelId":"c"})", R"({"action":"send","channel_id":"c","tool":"interact"})"},
      {"web_access:visit", R"({"url":null,"query":"q"})", R"({"tool":"web_access:visit"})"},
      {"web_access:visit", R"({"query":"q","sessionId":"s"})", R"({"session_id":"s","tool":"web_access:visit","url":"q"})"},
      {"web_access:search", R"({"query":"q","url":"u"})", R"({"query":"q","tool":"web_access:search"})"},
      {"Sl", R"({"n":5})", R"({"limit":5,"tool":"Sl"})"},
      {"Sl", R"({"limit":"5","n":5})", R"({"tool":"Sl"})"},
      {"Sl", R"({"limit":-1})", R"({"tool":"Sl"})"},
      {"Sg", R"({"id":"j1","limit":2.0})", R"({"job_id":"j1","tool":"Sg"})"},
      {"Px", R"({"step_index":3})", R"({"step_index":3,"tool":"Px"})"},
      {"Po", R"({"plan_id":"p","stepIndex":1,"action":"read"})", R"({"action":"read","plan_id":"p","step_index":1,"tool":"Po"})"},
      {"D", R"({"r":"writer","goal":")" + goal120 + R"("})", R"({"goal":")" + goal120 + R"(","role_id":"writer","tool":"D"})"},
      {"D", R"({"goal":")" + goal120 + R"(x"})", R"({"goal":")" + goal120 + R"(…","tool":"D"})"},
      {"web_search", R"({"query":")" + query61 + R"("})", R"({"query":")" + std::string(58, 'q') + R"(  …","tool":"web_search"})"},
      {"role_delegate", R"({"payload":"{\"kind\":\"writer_write\",\"content\":\"中文字\"}"})",
       R"({"payload":{"append":false,"content_chars":3,"kind":"writer_write","path":""},"tool":"role_delegate"})"},
      {"D", R"({"payload":{"kind":"other","content":"x"}})", R"({"tool":"D"})"},
      {"D", R"({"payload":"not json"})", R"({"tool":"D"})"},
      {"D", R"({"payload":{"kind":"writer_write","path":"a.md","append":true}})",
       R"({"payload":{"append":true,"content_chars":0,"kind":"writer_write","path":"a.md"},"tool":"D"})"},
      {"Fr", R"("{\"path\":\"a\"}")", R"({"tool":"Fr"})"},
      {"channels_status", R"({"x":1})", R"({"tool":"channels_status"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dump_compact(build_tool_call_detail(c.tool, Json::parse(c.arguments))), c.want) << c.tool << c.arguments;
}

}  // namespace
}  // namespace kyv::agent::worklog
