// A turn whose role offers tools backed by recording fake registry tools,
// over /ipc/invoke with the fake model server.
#pragma once

#include <gtest/gtest.h>

#include "agent/tool_routes.h"
#include "ai_client/make_tool.h"
#include "ask_fixture.h"
#include "prompt/hooks.h"
#include "tool_runtime_core/tool.h"

namespace kyv::vector_store {

using tool_runtime_core::ToolInvocationContext;
using tool_runtime_core::ToolOutcome;

class RecordingTool final : public tool_runtime_core::DescribedTool {
 public:
  using Body = std::function<ToolOutcome(const Json&)>;
  RecordingTool(std::string name, Body body)
      : DescribedTool(tool_runtime_core::ToolDescriptor{std::move(name), "t", "d", "builtin"}), body_(std::move(body)) {}
  ToolOutcome invoke(const ToolInvocationContext&, const Json& arguments) const override { return body_(arguments); }

 private:
  Body body_;
};

inline SortedJson lookup_schema() {
  return SortedJson::parse(R"({"type":"object","properties":{"q":{"type":"string","description":"what to look up"}},
                              "required":["q"]})");
}

// The tools the test role offers: two backed by recording registry fakes,
// and the real choice card.
inline tools_config::ToolDefinitions offered_tools() {
  tools_config::ToolDefinitions tools{ai_client::make_tool("fs_read", "Looks a thing up.", lookup_schema()),
                                      ai_client::make_tool("web_search", "Notes a thing.", lookup_schema())};
  return tools;
}

class ModelLoopTest : public AskCommandsTest {
 protected:
  void SetUp() override {
    env_.set("KYV_RAG_BOOT_STAY", "0");
    env_.set("KYV_TOOL_SCHEMA_COMPRESS", "off");
    AskCommandsTest::SetUp();
    init_database();
    prompt::update_hooks([](prompt::Hooks& h) {
      h.resolve_rag_role_tools = [](const doc_store::AppHandle&, const std::optional<std::string>&, bool, bool) {
        return offered_tools();
      };
      h.get_shared_prompt_sections_for_tool_names_with_layer = [](const std::optional<std::string>&, const std::vector<std::string>&,
                                                                  prompt::PromptLayer layer) {
        std::vector<prompt::SharedPromptSection> out{{"core", "核心段落"}};
        if (layer == prompt::PromptLayer::Full) out.push_back({"deferred", "延后段落-DEFERRED"});
        return out;
      };
    });
    agent::ToolRegistryProvider provider;
    provider.lookup = [this](std::string_view name) -> std::shared_ptr<const tool_runtime_core::Tool> {
      if (name != "fs_read" && name != "web_search") return nullptr;
      return std::make_shared<RecordingTool>(std::string(name), [this, n = std::string(name)](const Json& args) {
        std::lock_guard lock(tool_mu_);
        tool_calls_.push_back(n + " " + args.dump());
        return ToolOutcome::plain(fmt::format("{} found {}", n, args.value("q", std::string())));
      });
    };
    provider.with_app = [](const doc_store::AppHandle&, const ToolInvocationContext& context,
                           const std::function<ToolOutcome(const ToolInvocationContext&)>& body) {
      return body(context);
    };
    agent::install_tool_registry_provider(std::move(provider));
  }
  void TearDown() override {
    agent::install_tool_registry_provider({});
    prompt::update_hooks([](prompt::Hooks& h) { h = prompt::Hooks{}; });
    AskCommandsTest::TearDown();
  }

  // The role offers the usual tools and these.
  void offer_also(tools_config::ToolDefinitions extra) {
    prompt::update_hooks([extra = std::move(extra)](prompt::Hooks& h) {
      h.resolve_rag_role_tools = [extra](const doc_store::AppHandle&, const std::optional<std::string>&, bool, bool) {
        auto tools = offered_tools();
        tools.insert(tools.end(), extra.begin(), extra.end());
        return tools;
      };
    });
  }

  std::vector<std::string> tool_calls() {
    std::lock_guard lock(tool_mu_);
    return tool_calls_;
  }

  Json ask(const std::string& id, const std::string& question) {
    return invoke("rag_ask_unified", {{"requestId", id}, {"question", question}, {"currentSessionId", "desktop:s1"}});
  }

  std::vector<Json> requests_json() {
    std::vector<Json> out;
    for (const auto& r : server_.requests(kChatRoute)) out.push_back(r.json());
    return out;
  }


  std::mutex tool_mu_;
  std::vector<std::string> tool_calls_;  // guarded by tool_mu_
};

}  // namespace kyv::vector_store
