// A chat request's run trace in process: folders, the latency clock, run
// completion with its collaboration summary, the guard, side state and the
// coordination events with their child runs.
#include <gtest/gtest.h>

#include "agent/runtime_events.h"
#include "platform/headless_shell.h"
#include "support/run_trace_files.h"
#include "support/temp_env.h"

namespace kyv::agent::runtime_events {
namespace {

namespace fs = std::filesystem;

class RagTraceTest : public ::testing::Test {
 protected:
  RagTraceTest() {
    update_side_state_slots([this](SideStateSlots& slots) {
      slots.clear_pending_media = [this](std::string_view id) { ended.push_back("media:" + std::string(id)); };
      slots.clear_delegation_budget = [this](std::string_view id) { ended.push_back("budget:" + std::string(id)); };
      slots.delegation_budget_stats = [](std::string_view) { return std::make_pair(4u, 1u); };
    });
  }
  ~RagTraceTest() override { update_side_state_slots([](SideStateSlots& slots) { slots = {}; }); }

  std::vector<Json> lines(std::string_view session_segment, std::string_view request_segment) {
    return kyv::testing::read_jsonl(env.app_data() / "runtime-runs" / "rag-chat" / std::string(session_segment) /
                                    std::string(request_segment) / "agent-run-events.jsonl");
  }
  std::vector<std::string> names(std::string_view request_id) {
    return kyv::testing::rag_run_event_names(env.app_data(), request_id);
  }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  doc_store::AppHandle app{&shell, nullptr};
  std::vector<std::string> ended;
};

TEST_F(RagTraceTest, FoldersOfSessionsAndRequests) {
  append_rag_run_started(app, "r1", std::nullopt, "assistant");
  clear_rag_latency("r1");
  const auto started = lines("unknown-session", "r1");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(started[0]["scope"]["sessionId"].is_null());
  EXPECT_EQ(started[0]["runId"], "rag:r1");
  append_rag_run_started(app, "r/2", "a/b c", std::nullopt);
  const auto second = lines("a_b_c", "r_2");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["runId"], "rag:r/2");
  EXPECT_TRUE(second[0]["roleId"].is_null());
  append_rag_checkpoint_saved(app, "r3", "中文");
  EXPECT_EQ(lines("unknown-session", "r3").size(), 1u);
  EXPECT_EQ(rag_run_dir(app, "desktop:s1", "").value(),
            env.app_data() / "runtime-runs" / "rag-chat" / "desktop_s1" / "unknown-request");
}

TEST_F(RagTraceTest, LatencyStagesOnceAndOnlyWhileTheClockRuns) {
  append_rag_latency_marker_for_request(app, "lat1", "first_delta", Json::object());  // before the start
  append_rag_run_started(app, "lat1", "s", "assistant");
  for (int i = 0; i < 5; ++i) append_rag_latency_marker_for_request(app, "lat1", "first_delta", Json{{"path", "x"}});
  append_rag_latency_marker(app, "s", "lat1", "provider_open", Json{{"path", "chat_stream"}});
  EXPECT_EQ(names("lat1"), (std::vector<std::string>{"run_started", "latency_marker:first_delta",
                                                   "latency_marker:provider_open"}));
  append_rag_run_started(app, "lat1", "s", "assistant");  // restarts the clock, forgets the stages
  append_rag_latency_marker_for_request(app, "lat1", "first_delta", Json::object());
  EXPECT_EQ(names("lat1").back(), "latency_marker:first_delta");
  const std::string summary(300, 's');
  append_rag_run_completed(app, "s", "lat1", summary);
  append_rag_latency_marker_for_request(app, "lat1", "late", Json::object());
  const auto all = lines("s", "lat1");
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[5]["stage"], "completed");
  EXPECT_EQ(all[5]["detail"], (Json{{"summaryChars", 300}}));
  EXPECT_EQ(all[6]["summary"], std::string(240, 's') + "…");
  EXPECT_EQ(ended, (std::vector<std::string>{"media:lat1", "budget:lat1"}));
}

TEST_F(RagTraceTest, CollaborationSummaryAtRunCompletion) {
  append_rag_run_started(app, "c1", "s", "assistant");
  append_rag_collaboration_started(app, "c1", "s", {"writer", "x"}, {"writer"}, {"x"});
  append_rag_coordination_decided(app, "c1", "s", "parallel", std::string(300, 'r'), true, 2);
  for (const char* child : {"rag:c1:worker:1", "rag:c1:worker:2"})
    append_rag_delegation_completed(app, "c1", "s", "d", child, "writer", "completed", 5);
  append_rag_run_completed(app, "s", "c1", "done");
  append_rag_run_started(app, "c1", "s", "assistant");
  append_rag_run_completed(app, "s", "c1", "again");
  const std::vector<std::string> got = names("c1");
  EXPECT_EQ(got, (std::vector<std::string>{"run_started", "collaboration_started", "coordination_decided",
                                          "delegation_completed", "delegation_completed", "collaboration_completed",
                                          "latency_marker:completed", "run_completed", "run_started",
                                          "latency_marker:completed", "run_completed"}));
  const auto all = lines("s", "c1");
  EXPECT_EQ(all[1]["budget"].dump(), R"({"maxDelegations":6,"maxDepth":2,"maxRepairRounds":2})");
  EXPECT_EQ(all[2]["reason"], std::string(240, 'r') + "…");
  EXPECT_EQ(all[5]["workerCount"], 2);
  EXPECT_EQ(all[5]["repairRounds"], 1);
  EXPECT_EQ(all[5]["summary"], "done");

  append_rag_run_started(app, "c2", "s", "assistant");
  append_rag_collaboration_started(app, "c2", "s", {}, {}, {});
  append_rag_run_completed(app, "s", "c2", "x");
  EXPECT_EQ(lines("s", "c2")[2]["workerCount"], 0);
  append_rag_run_started(app, "c3", "s", "assistant");
  append_rag_run_completed(app, "s", "c3", "x");
  EXPECT_EQ(names("c3"), (std::vector<std::string>{"run_started", "latency_marker:completed", "run_completed"}));
}

TEST_F(RagTraceTest, GuardAndPause) {
  {
    RagRuntimeTraceGuard guard(app, "g1", std::string("s"));
    append_rag_run_started(app, "g1", "s", "assistant");
  }
  EXPECT_EQ(names("g1"), (std::vector<std::string>{"run_started", "run_failed"}));
  EXPECT_EQ(lines("s", "g1")[1]["state"], "failed");
  EXPECT_EQ(ended, (std::vector<std::string>{"media:g1", "budget:g1"}));
  append_rag_latency_marker_for_request(app, "g1", "first_delta", Json::object());
  EXPECT_EQ(names("g1").size(), 2u);

  ended.clear();
  {
    RagRuntimeTraceGuard guard(app, "p1", std::string("s"));
    append_rag_run_started(app, "p1", "s", "assistant");
    write_rag_checkpoint(app, "p1", "s", AgentRunState::WaitingHuman);
    guard.human_review_requested("user_choice");
  }
  EXPECT_TRUE(ended.empty());  // a pause keeps the side state for the resume
  const Json checkpoint = Json::parse(kyv::testing::read_file(kyv::testing::rag_run_folder(env.app_data(), "p1") /
                                                              "agent-run-checkpoint.json"));
  EXPECT_EQ(checkpoint["state"], "waiting_human");
  {
    RagRuntimeTraceGuard guard(app, "p1", std::string("s"));
    append_rag_human_review_resolved(app, "s", "p1", "submitted");
    append_rag_latency_marker_for_request(app, "p1", "first_delta", Json::object());
    guard.run_completed("ok");
  }
  const auto all = lines("s", "p1");
  EXPECT_EQ(names("p1"), (std::vector<std::string>{"run_started", "human_review_requested", "human_review_resolved",
                                                   "latency_marker:first_delta", "latency_marker:completed",
                                                   "run_completed"}));
  EXPECT_EQ(all[1]["reviewId"], "rag-user-choice:p1");
  EXPECT_EQ(all[1]["blocking"], true);
  EXPECT_EQ(all[1]["state"], "waiting_human");
  EXPECT_EQ(all[2].value("state", ""), "running");
  append_rag_run_cancelled(app, "s", "p1", "user_cancelled_pending_choice");
  EXPECT_EQ(lines("s", "p1").back()["reason"], "user_cancelled_pending_choice");
}

TEST_F(RagTraceTest, DelegationsAndChildRuns) {
  append_rag_delegation_requested(app, "r1", "s", "rag:r1:delegation:1", "assistant", "writer", 42, 1);
  append_rag_delegation_decided(app, "r1", "s", "rag:r1:delegation:1", "writer", "allow", std::string(500, 'x'));
  append_rag_plan_promoted(app, "r1", "s", std::nullopt);
  const auto parent = lines("s", "r1");
  ASSERT_EQ(parent.size(), 3u);
  EXPECT_EQ(parent[0]["goalShape"], (Json{{"chars", 42}}));
  EXPECT_EQ(parent[1]["reason"], std::string(160, 'x') + "…");
  EXPECT_EQ(parent[1]["policy"], "role_handoff_allowlist");
  EXPECT_TRUE(parent[2]["planId"].is_null());
  EXPECT_EQ(parent[2]["reason"], "multi-step or recoverable collaboration");

  struct Case {
    std::string child;
    std::string status;
    std::string folder;
    std::string terminal;
  };
  const std::vector<Case> cases = {
      {"rag:r1:worker:1", "cancelled", "rag_r1_worker_1", "run_cancelled"},
      {"rag:r1:worker:2", "failed", "rag_r1_worker_2", "run_failed"},
      {"rag:r1:worker:3", "handoff_requested", "rag_r1_worker_3", "run_completed"},
      {"rag:r1:worker:4", "Failed", "rag_r1_worker_4", "run_completed"},
      {"中文", "completed", "unknown-child", "run_completed"},
  };
  for (const Case& c : cases) {
    append_rag_delegation_started(app, "r1", "s", "d", c.child, "writer");
    append_rag_delegation_completed(app, "r1", "s", "d", c.child, "writer", c.status, 7);
    const auto child = kyv::testing::read_jsonl(env.app_data() / "runtime-runs" / "rag-chat" / "s" / "r1" /
                                                "children" / c.folder / "agent-run-events.jsonl");
    ASSERT_EQ(child.size(), 2u) << c.child;
    EXPECT_EQ(child[0]["event"], "run_started");
    EXPECT_EQ(child[0]["kind"], "delegated_role");
    EXPECT_EQ(child[0]["runId"], c.child);
    EXPECT_EQ(child[0]["parentRunId"], "rag:r1");
    EXPECT_EQ(child[1]["event"], c.terminal) << c.status;
    EXPECT_EQ(child[1]["seq"], 2);
    fs::remove_all(env.app_data() / "runtime-runs" / "rag-chat" / "s" / "r1" / "children");
  }
}

TEST_F(RagTraceTest, UnwritableFolderPrintsAndGoesOn) {
  kyv::testing::write_file(env.app_data() / "runtime-runs", "a file in the way");
  ::testing::internal::CaptureStderr();
  append_rag_prompt_built(app, "r1", "s", "assistant", {});
  write_rag_checkpoint(app, "r1", "s", AgentRunState::Checkpointed);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[agent_runtime_events] append rag failed event=prompt_built: 创建 runtime trace 目录失败: "),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("[agent_runtime_events] rag checkpoint mkdir failed: "), std::string::npos) << printed;
}

}  // namespace
}  // namespace kyv::agent::runtime_events
