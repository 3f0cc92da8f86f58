// The diagram references and their context-window gates.
#include <gtest/gtest.h>

#include "ai_client/editor_commands.h"
#include "ai_client/hooks.h"
#include "ai_config/routes.h"
#include "ai_config/store.h"
#include "core/utf8.h"
#include "fixture.h"
#include "skills/diagram_references.h"
#include "support/chat_client_fixture.h"

namespace kyv::skills {
namespace {

class DiagramReferences : public testing::SkillsTest {
 protected:
  void set_chat_window_k(uint32_t k, const std::string& base = "http://127.0.0.1:9/v1") {
    ai_config::AiDefaults c;
    c.endpoints.push_back(ai_config::AiEndpoint{"main", "Main", "openai_compatible", base, "", true});
    c.routing.chat = ai_config::AiRouteConfig{"main", "chat-model", k, std::nullopt};
    c.routing.embedding = ai_config::AiRouteConfig{"main", "embed-model", std::nullopt, std::nullopt};
    c.routing.vision = ai_config::AiRouteConfig{"main", "vision-model", std::nullopt, std::nullopt};
    auto r = ai_config::ai_config_set(app_, c);
    ASSERT_TRUE(r) << r.error();
  }
};

TEST_F(DiagramReferences, GatesFollowRoleAndWindow) {
  const std::string mermaid(utf8::trim(*builtin_fallback_text(kMermaidReferenceId)));
  const std::string excalidraw(utf8::trim(*builtin_fallback_text(kExcalidrawReferenceId)));
  set_chat_window_k(128);
  EXPECT_EQ(writer_mermaid_extended_reference(app_, "writer"), mermaid);
  EXPECT_EQ(mermaid_editor_ai_extended_reference(app_), mermaid);
  EXPECT_EQ(excalidraw_editor_ai_extended_reference(app_), excalidraw);
  for (const char* role : {"Writer", "researcher", "", "writer "}) {
    EXPECT_FALSE(writer_mermaid_extended_reference(app_, role)) << role;
  }
  // A manifest entry whose published text is blank still gives the built-in text.
  auto manifest = *load_manifest(app_);
  manifest.push_back({std::string(kMermaidReferenceId), "shared/mermaid.md", "Mermaid", false, true, std::nullopt});
  ASSERT_TRUE(save_manifest(app_, manifest));
  write("published/shared/mermaid.md", " \n\t");
  EXPECT_EQ(writer_mermaid_extended_reference(app_, "writer"), mermaid);
  write("published/shared/mermaid.md", "  own reference \n");
  EXPECT_EQ(writer_mermaid_extended_reference(app_, "writer"), "own reference");

  set_chat_window_k(127);
  EXPECT_FALSE(writer_mermaid_extended_reference(app_, "writer"));
  EXPECT_FALSE(mermaid_editor_ai_extended_reference(app_));
  EXPECT_FALSE(excalidraw_editor_ai_extended_reference(app_));
}

// The editor's Mermaid command against a fake model server, with the hooks
// as start-up installs them.
TEST_F(DiagramReferences, EditorCommandCarriesTheReferenceOnlyForLargeWindows) {
  kyv::testing::FakeModelServer server;
  ASSERT_TRUE(ai_config::install_model_routes(states_));
  install_hooks();
  const std::string base_prompt(ai_client::editor_system_prompt("ai_mermaid_complete"));
  const std::string reference(utf8::trim(*builtin_fallback_text(kMermaidReferenceId)));
  for (uint32_t k : {128u, 127u}) {
    set_chat_window_k(k, server.base_url());
    server.push_chat(kyv::testing::chat::Completion{.content = "flowchart TD\n  A --> B"});
    auto answer = ai_client::ai_mermaid_complete(app_, "画一个流程", std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    const Json messages = server.requests(kyv::testing::kChatRoute).back().json()["messages"];
    EXPECT_EQ(messages[0]["content"], k == 128 ? base_prompt + "\n\n---\n\n" + reference : base_prompt) << k;
  }
  ai_client::hooks::set_mermaid_editor_reference(nullptr);
  ai_client::hooks::set_excalidraw_editor_reference(nullptr);
}

TEST(DiagramReferenceTexts, MermaidTemplatesAndExcalidrawSections) {
  const std::string mermaid(*builtin_fallback_text(kMermaidReferenceId));
  EXPECT_EQ(mermaid.rfind("# Mermaid Skill for KYV / AI Writers\n", 0), 0u);
  const std::pair<const char*, const char*> templates[] = {
      {"Flowchart", "flowchart TD"},           {"Sequence Diagram", "sequenceDiagram"},
      {"Class Diagram", "classDiagram"},       {"State Diagram", "stateDiagram-v2"},
      {"ER Diagram", "erDiagram"},             {"User Journey", "journey"},
      {"Gantt", "gantt"},                      {"Pie", "pie showData"},
      {"Quadrant Chart", "quadrantChart"},     {"Requirement Diagram", "requirementDiagram"},
      {"GitGraph", "gitGraph"},                {"Mindmap", "mindmap"},
      {"Timeline", "timeline"},                {"Sankey 不支持中文", "sankey-beta"},
      {"XY Chart", "xychart-beta"},            {"Block Diagram", "block-beta"},
      {"Packet", "---"},                       {"Kanban", "kanban"},
      {"Architecture", "architecture-beta"},   {"Radar", "radar-beta"},
      {"Treemap", "treemap-beta"},             {"Venn", "venn-beta"},
      {"Ishikawa", "ishikawa-beta"},           {"TreeView", "treeView-beta"},
  };
  std::size_t from = 0;
  int n = 1;
  for (const auto& [name, declaration] : templates) {
    const std::string heading = "### " + std::to_string(n) + ") " + name + "\n";
    auto at = mermaid.find(heading, from);
    ASSERT_NE(at, std::string::npos) << heading;
    const std::string starter = "```mermaid\n" + std::string(declaration) + "\n";
    auto block = mermaid.find("```mermaid\n", at);
    EXPECT_EQ(mermaid.find(starter, at), block) << name;
    EXPECT_EQ(mermaid.find("Typical request patterns", at) < mermaid.find("\n### ", at + 1), n <= 15) << name;
    from = at + heading.size();
    ++n;
  }
  for (const char* line :
       {"purpose: After the writer role’s 图示选型 table (`rag/writer`) picks a diagram family, use this file for "
        "declaration keywords, starters, and syntax traps targeting Mermaid 11.14.0.",
        "`sankey-beta` 不支持在节点/连线标签中使用中文或非 ASCII；图内仅用 ASCII 标识，中文含义放在代码块外的正文说明。",
        "每条任务必须写全「显示名称 + 任务 id」", "## Final output contract", "prefer 5–12 nodes for first draft",
        "\npacket\n0-15: ", "192-255: "}) {
    EXPECT_NE(mermaid.find(line), std::string::npos) << line;
  }

  const std::string excalidraw(*builtin_fallback_text(kExcalidrawReferenceId));
  std::size_t at = 0;
  for (const char* heading : {"# Excalidraw Skeleton Skill for KYV / Editor AI", "## Identity",
                              "## Allowed element types (this round)", "## Skeleton field reference",
                              "## Layout conventions", "## Palette (prefer these hex values)",
                              "## Anti-patterns (do not)", "## Minimal complete example"}) {
    auto found = excalidraw.find(std::string(heading) + "\n", at);
    ASSERT_NE(found, std::string::npos) << heading;
    at = found + 1;
  }
  for (const char* hex : {"#1e1e1e", "#a5d8ff", "#ffc9c9", "#2f9e44", "#b2f2bb", "#e67700", "#ffec99", "#495057",
                          "#f8f9fa", "#ced4da", "#25262b", "No prose, no think tags, no Mermaid."}) {
    EXPECT_NE(excalidraw.find(hex), std::string::npos) << hex;
  }
}

}  // namespace
}  // namespace kyv::skills
