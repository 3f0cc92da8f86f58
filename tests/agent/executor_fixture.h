// A headless application for executor calls: events through the shell's
// fan-out, standard error captured, worklog lines read from the step worklogs, fake arms,
// registry tools and plans installed per test (and removed after it).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/tool_executor.h"
#include "agent/tool_routes.h"
#include "agent/worklog.h"
#include "platform/headless_shell.h"
#include "support/run_trace_files.h"
#include "support/temp_env.h"

namespace kyv::agent_testing {

using agent::ArmCall;
using agent::ArmResult;
using agent::Rewrite;
using tool_runtime_core::ToolInvocationContext;
using tool_runtime_core::ToolOutcome;

// One worklog line of a tool call: its start ("append") or its end ("done",
// phase "done" or "error").
struct WorklogEntry {
  std::string kind;  // "append" or "done"
  std::string plan_id;
  std::uint32_t step_index = 0;
  std::string label;  // the line's "tool"
  Json record;        // append: {detail, phase, tool}; done: {"text": the summary, "phase"}
};

// A registry tool whose answer the test fixes.
class FakeTool final : public tool_runtime_core::DescribedTool {
 public:
  using Body = std::function<ToolOutcome(const ToolInvocationContext&, const Json&)>;
  FakeTool(std::string name, Body body)
      : DescribedTool(tool_runtime_core::ToolDescriptor{std::move(name), "t", "d", "builtin"}),
        body_(std::move(body)) {}
  ToolOutcome invoke(const ToolInvocationContext& context, const Json& arguments) const override {
    return body_(context, arguments);
  }

 private:
  Body body_;
};

class ExecutorTest : public ::testing::Test {
 protected:
  ExecutorTest() : shell_(env_.root() / "shell-data") {
    shell_.subscribe([this](const platform::Event& event) {
      std::lock_guard lock(mu_);
      events_.push_back(event);
    });
    install_registry({});
  }

  ~ExecutorTest() override {
    for (const auto& code : armed_) agent::unregister_code_arm(code);
    agent::install_tool_registry_provider({});
    agent::register_agent_builder_route({});
    agent::register_mcp_route({});
    agent::unregister_internal_route("__i_m__");
  }

  doc_store::AppHandle app() { return doc_store::AppHandle{&shell_, nullptr}; }

  // Registry tools by name; lookups see later changes of the map.
  void install_registry(std::map<std::string, std::shared_ptr<const tool_runtime_core::Tool>> tools) {
    registry_ = std::move(tools);
    agent::ToolRegistryProvider provider;
    provider.lookup = [this](std::string_view name) -> std::shared_ptr<const tool_runtime_core::Tool> {
      auto it = registry_.find(std::string(name));
      return it == registry_.end() ? nullptr : it->second;
    };
    provider.with_app = [this](const doc_store::AppHandle&, const ToolInvocationContext& context,
                               const std::function<ToolOutcome(const ToolInvocationContext&)>& body) {
      ++with_app_calls_;
      return body(context);
    };
    agent::install_tool_registry_provider(std::move(provider));
  }

  // A registry tool answering `text`, recording the arguments it got.
  void add_registry_tool(const std::string& name, std::string text = "") {
    if (text.empty()) text = name + " ran";
    registry_[name] = std::make_shared<FakeTool>(name, [this, name, text](const ToolInvocationContext&, const Json& args) {
      std::lock_guard lock(mu_);
      tool_calls_.push_back({name, args});
      return ToolOutcome::plain(text);
    });
  }

  void arm(const std::string& code, agent::CodeArm body) {
    ASSERT_TRUE(agent::register_code_arm(code, std::move(body))) << code;
    armed_.push_back(code);
  }

  ToolInvocationContext context(std::string plan_id = "rag", std::string goal = "") {
    ToolInvocationContext ctx;
    ctx.request_id = "req-1";
    ctx.plan_id = std::move(plan_id);
    ctx.goal = std::move(goal);
    ctx.step_index = 0;
    return ctx;
  }

  // Runs a call with standard error captured into `stderr_`.
  std::string call(std::string_view name, const Json& args, const ToolInvocationContext& ctx) {
    ::testing::internal::CaptureStderr();
    std::string text = agent::run_tool(app(), name, args, ctx, sources_, images_);
    stderr_ = ::testing::internal::GetCapturedStderr();
    return text;
  }
  std::string call(std::string_view name, const Json& args = Json::object()) { return call(name, args, context()); }

  std::vector<platform::Event> events_named(std::string_view name) {
    std::lock_guard lock(mu_);
    std::vector<platform::Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // The "tool_call" lines of every step worklog: "append" (start lines) or
  // "done" (end lines), in file order per worklog.
  std::vector<WorklogEntry> worklog(std::string_view kind) {
    std::vector<WorklogEntry> out;
    const std::filesystem::path root = env_.app_data() / "agent-plans";
    if (!std::filesystem::exists(root)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.path().filename() != "worklog.jsonl") continue;
      const std::string step_folder = entry.path().parent_path().filename().string();
      const std::string plan = entry.path().parent_path().parent_path().filename().string();
      const std::uint32_t step = static_cast<std::uint32_t>(std::stoul(step_folder.substr(5)));
      for (Json line : kyv::testing::read_jsonl(entry.path())) {
        if (line.value("event", "") != "tool_call") continue;
        const std::string phase = line.value("phase", "");
        const std::string tool = line.value("tool", "");
        if (kind == "append" && phase == "start") {
          for (const char* key : {"seq", "ts", "origin", "event"}) line.erase(key);
          out.push_back({"append", plan, step, tool, line});
        }
        if (kind == "done" && (phase == "done" || phase == "error"))
          out.push_back({"done", plan, step, tool, Json{{"text", line["summary"]}, {"phase", phase}}});
      }
    }
    return out;
  }
  int count_lines(std::string_view needle) const {
    int n = 0;
    for (std::size_t at = stderr_.find(needle); at != std::string::npos; at = stderr_.find(needle, at + 1)) ++n;
    return n;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
    std::filesystem::remove_all(env_.app_data() / "agent-plans");
    tool_calls_.clear();
  }

  kyv::testing::TempEnv env_;
  platform::HeadlessShell shell_;
  std::mutex mu_;
  std::vector<platform::Event> events_;          // guarded by mu_
  std::vector<std::pair<std::string, Json>> tool_calls_;  // guarded by mu_
  std::map<std::string, std::shared_ptr<const tool_runtime_core::Tool>> registry_;
  int with_app_calls_ = 0;
  std::vector<std::string> armed_;
  std::vector<std::string> sources_;
  std::vector<std::string> images_;
  std::string stderr_;
};

}  // namespace kyv::agent_testing
