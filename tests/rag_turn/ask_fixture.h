// The question commands over /ipc/invoke with the fake model server, the
// events on /ipc/events and the run-trace files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "agent/runtime_events.h"
#include "agent/tool_routes.h"
#include "commands/router.h"
#include "doc_store/app_db.h"
#include "doc_store/startup.h"
#include "ai_client/tool_round_settings.h"
#include "rag_turn/commands.h"
#include "rag_turn/install.h"
#include "rag_turn/turn_hooks.h"
#include "shell_common/commands.h"
#include "support/chat_client_fixture.h"
#include "support/ipc_events.h"
#include "support/loopback_ipc.h"
#include "support/run_trace_files.h"
#include "support/temp_env.h"
#include "tools_config/runnable.h"

namespace kyv::vector_store {

using testing::FakeReply;
using testing::IpcEventStream;
using testing::kChatRoute;
namespace fake = testing::chat;

// A code arm for the length of a test: the code becomes runnable, so it is
// offered.
class ScopedArm {
 public:
  ScopedArm(std::string code, std::string answer) : code_(std::move(code)) {
    EXPECT_TRUE(agent::register_code_arm(code_, [answer](const agent::ArmCall&) -> agent::ArmResult { return answer; }));
  }
  ~ScopedArm() { agent::unregister_code_arm(code_); }
  ScopedArm(const ScopedArm&) = delete;
  ScopedArm& operator=(const ScopedArm&) = delete;

 private:
  std::string code_;
};

class AskCommandsTest : public testing::ChatClientTest {
 protected:
  void SetUp() override {
    env_.set("KYVEDITOR_APP_DATA_DIR", env_.app_data().string());
    ChatClientTest::SetUp();
    install_turn_hooks();
    agent::runtime_events::install_latency_marker_hook();
    agent::install_runnable_tool_check();
    ai_client::install_text_tool_call_parser();
    turn_hooks::set_slots({});
    register_turn_commands(router_);
    shell_common::register_commands(router_);
    ASSERT_TRUE(ipc_.start());
    events_.emplace(ipc_.port(), std::string(testing::kIpcToken));
  }
  void TearDown() override {
    turn_hooks::set_slots({});
    tools_config::install_runnable_tool_check({});
  }

  // The app database in the test's data folder (the full path reads and writes it).
  void init_database() {
    ASSERT_TRUE(states_.manage<doc_store::AppState>(std::make_shared<doc_store::AppState>()));
    auto r = doc_store::init_app_data(app());
    ASSERT_TRUE(r) << r.error();
  }

  Json invoke(std::string_view command, const Json& args) { return ipc_.answer(command, args.dump(), std::chrono::seconds(30)); }

  // The messages of the n-th chat request the fake received.
  Json sent_messages(size_t n = 0) {
    auto requests = server_.requests(kChatRoute);
    if (requests.size() <= n) return nullptr;
    return requests[n].json()["messages"];
  }

  // Waits until the request's events have all arrived (a marker after them).
  void settle(const std::string& marker) {
    shell_.emit(marker, nullptr);
    ASSERT_TRUE(events_->wait_for_event(marker));
  }

  std::vector<IpcEventStream::Event> events_for(std::string_view request_id) {
    std::vector<IpcEventStream::Event> out;
    for (auto& e : events_->events()) {
      const Json& p = e.payload;
      const bool mine = (p.is_array() && !p.empty() && p[0] == request_id) || p == request_id ||
                        (p.is_object() && (p.value("requestId", "") == request_id || p.value("request_id", "") == request_id));
      if (mine) out.push_back(e);
    }
    return out;
  }

  // Names of the request's events among `kinds`, repeats folded.
  std::vector<std::string> event_names(std::string_view request_id, const std::set<std::string>& kinds) {
    std::vector<std::string> names;
    for (const auto& e : events_for(request_id))
      if (kinds.contains(e.name) && (names.empty() || names.back() != e.name)) names.push_back(e.name);
    return names;
  }

  testing::TempEnv env_;
  // The run trace of a request, read from its files.
  std::vector<Json> trace(std::string_view request_id) { return testing::rag_run_events(env_.app_data(), request_id); }
  std::vector<std::string> trace_names(std::string_view request_id) {
    return testing::rag_run_event_names(env_.app_data(), request_id);
  }
  std::vector<Json> trace_named(std::string_view request_id, std::string_view event) {
    std::vector<Json> out;
    for (Json& line : trace(request_id))
      if (line.value("event", "") == event) out.push_back(std::move(line));
    return out;
  }

  commands::Router router_{&shell_, &states_};
  testing::LoopbackIpc ipc_{router_, shell_};
  std::optional<IpcEventStream> events_;
};

inline Json user(std::string_view text) { return Json{{"role", "user"}, {"content", text}}; }
inline Json system(std::string_view text) { return Json{{"role", "system"}, {"content", text}}; }

}  // namespace kyv::vector_store
