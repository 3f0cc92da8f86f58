// The full path up to the message list over /ipc/invoke: the tools recorded
// with the prompt, the checkpoint and the prompt assembly trace row.
#include <gtest/gtest.h>

#include "agent/tool_executor.h"
#include "ask_fixture.h"
#include "core/utf8.h"
#include "doc_store/app_db.h"
#include "prompt/hooks.h"
#include "prompt/prompt_assembly.h"
#include "shell_common/style_config.h"
#include "prompt/sections.h"
#include "tools_config/selection.h"

namespace kyv::vector_store {
namespace {

class FullPathTest : public AskCommandsTest {
 protected:
  void SetUp() override {
    AskCommandsTest::SetUp();
    init_database();
    // A deferred shared section only the full layer carries.
    prompt::update_hooks([](prompt::Hooks& h) {
      h.get_shared_prompt_sections_for_tool_names_with_layer = [](const std::optional<std::string>&, const std::vector<std::string>&,
                                                                  prompt::PromptLayer layer) {
        std::vector<prompt::SharedPromptSection> out{{"core", "核心段落"}};
        if (layer == prompt::PromptLayer::Full) out.push_back({"deferred", "延后段落-DEFERRED"});
        return out;
      };
    });
  }
  void TearDown() override {
    prompt::update_hooks([](prompt::Hooks& h) { h = prompt::Hooks{}; });
    AskCommandsTest::TearDown();
  }

  std::vector<std::vector<std::string>> trace_rows() {
    auto c = doc_store::db_conn(app());
    EXPECT_TRUE(c);
    std::vector<std::vector<std::string>> rows;
    auto stmt = c->prepare(
        "SELECT session_id, guardrail_version, profile_id, final_prompt_hash, preview FROM prompt_assembly_trace "
        "ORDER BY rowid");
    while (stmt && stmt->step().value_or(false)) {
      std::vector<std::string> row;
      for (int i = 0; i < 5; ++i) row.push_back(stmt->column_text(i));
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::string> recorded_tools(std::string_view request_id) {
    for (const Json& line : trace_named(request_id, "prompt_built"))
      return line["toolIds"].get<std::vector<std::string>>();
    ADD_FAILURE() << "no prompt_built for " << request_id;
    return {};
  }
};

TEST_F(FullPathTest, PromptIsBuiltRecordedAndTraced) {
  env_.set("KYV_RAG_BOOT_STAY", "1");
  const Json reply = invoke("rag_ask_unified", {{"requestId", "fp1"}, {"question", "总结一下这周的工作"},
                                                {"currentSessionId", " desktop:s1"}});
  EXPECT_EQ(reply, (Json{{"ok", true}, {"value", nullptr}}));
  env_.set("KYV_RAG_BOOT_STAY", "0");
  invoke("rag_ask_unified", {{"requestId", "fp2"}, {"question", "总结一下"}});

  const auto rows = trace_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], " desktop:s1");
  EXPECT_EQ(rows[1][0], "");
  // The layers of this role and these switches, as the turn assembles them.
  const auto skills = system_prompt_builder::build_skills_section_for_rag(
      app(), "assistant", false, true, true, true, profile_store::ProfileSubject::owner(), std::nullopt, false, true);
  const auto style = style_config::resolve_style(std::nullopt);
  auto layer = [&](const std::string& skills_text) {
    prompt_assembly::RagStaticSystemParts parts;
    parts.style = style.prompt_suffix;
    parts.skills = skills_text;
    return prompt_assembly::assemble_rag_static_system(parts);
  };
  const std::string boot = layer(skills.boot_text), full = layer(skills.full_text);
  ASSERT_NE(full.find("DEFERRED"), std::string::npos);
  ASSERT_EQ(boot.find("DEFERRED"), std::string::npos);
  for (const auto& row : rows) {
    EXPECT_EQ(row[1], "1");
    EXPECT_EQ(row[2], "default");
  }
  EXPECT_EQ(utf8::char_count(rows[0][4]), std::min<size_t>(500, utf8::char_count(boot)));
  EXPECT_EQ(utf8::char_count(rows[1][4]), std::min<size_t>(500, utf8::char_count(full)));
  EXPECT_EQ(rows[0][3], system_prompt_builder::content_hash(boot));  // stayed on the boot layer
  EXPECT_EQ(rows[1][3], system_prompt_builder::content_hash(full));  // settled on the full layer
  EXPECT_TRUE(boot.starts_with(rows[0][4]));

  const auto names = trace_names("fp1");
  auto at = std::find(names.begin(), names.end(), "prompt_built");
  ASSERT_TRUE(std::distance(at, names.end()) >= 2) << ::testing::PrintToString(names);
  EXPECT_EQ(std::vector<std::string>(at, at + 2), (std::vector<std::string>{"prompt_built", "checkpoint_saved"}));
  EXPECT_EQ(Json::parse(testing::read_file(testing::rag_run_folder(env_.app_data(), "fp1") / "agent-run-checkpoint.json"))["state"],
            "checkpointed");
  const auto runtime = tools_config::get_runtime_tools(false, true);
  std::vector<std::string> want;
  for (const auto& t : runtime) want.push_back(t.function.name);
  EXPECT_EQ(recorded_tools("fp1"), want);
  EXPECT_TRUE(std::find(want.begin(), want.end(), "Io") != want.end());
  EXPECT_EQ(names.back(), "run_completed");
}

TEST_F(FullPathTest, ExternalChannelSessionsLoseTheChoiceAndOwnerOnlyTools) {
  ScopedArm ka("Ka", "found"), xs("Xs", "ran");
  invoke("rag_ask_unified", {{"requestId", "fp3"}, {"question", "帮我看看"}, {"currentSessionId", "feishu:c1:u1:t1"}});
  const auto tools = recorded_tools("fp3");
  ASSERT_FALSE(tools.empty());
  EXPECT_EQ(std::count(tools.begin(), tools.end(), "Io"), 0);
  EXPECT_EQ(std::count(tools.begin(), tools.end(), "Xs"), 0);
  auto all = tools_config::get_runtime_tools(false, true);
  EXPECT_EQ(tools.size() + 2, all.size());
}

std::vector<std::string> offered_names(const Json& request) {
  std::vector<std::string> names;
  for (const auto& t : request["tools"]) names.push_back(t["function"]["name"]);
  return names;
}

// The model is offered only tools that can run; an arm registered later is
// offered with no other change, and a call of a code that lost its arm before
// the model called it fails, in the tool result and in the run trace.
TEST_F(FullPathTest, OnlyRunnableToolsAreOfferedAndACallThatCannotRunFails) {
  server_.push_chat({.content = "好。"});
  invoke("rag_ask_unified", {{"requestId", "fp5"}, {"question", "查一下资料"}, {"currentSessionId", "desktop:s1"}});
  EXPECT_EQ(offered_names(server_.requests(kChatRoute).at(0).json()), (std::vector<std::string>{"Io", "Fl", "Fk"}));

  auto ka = std::make_unique<ScopedArm>("Ka", "资料");
  server_.push(kChatRoute, [&](const testing::FakeRequest&) {
    ka.reset();
    return FakeReply::sse_json(
        fake::stream_chunks({.content = R"(<tool_call>{"name":"Ka","arguments":{"q":"x"}}</tool_call>)"}));
  });
  server_.push_chat({.content = "没有找到。"});
  invoke("rag_ask_unified", {{"requestId", "fp6"}, {"question", "查一下资料"}, {"currentSessionId", "desktop:s1"}});
  const auto requests = server_.requests(kChatRoute);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(offered_names(requests[1].json()), (std::vector<std::string>{"Ka", "Io", "Fl", "Fk"}));
  const std::string results = requests[2].json()["messages"].back()["content"];
  EXPECT_NE(results.find("[Ka] " + agent::tool_unavailable_text("Ka")), std::string::npos) << results;
  const auto completed = trace_named("fp6", "tool_call_completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["toolName"], "Ka");
  EXPECT_EQ(completed[0]["status"], "error");
  EXPECT_EQ(trace_names("fp6").back(), "run_completed");
}

}  // namespace
}  // namespace kyv::vector_store
