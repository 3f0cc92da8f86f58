// The request sections and notes of the turn context, the boot-layer stay
// decision and the seedable background documents.
#include <gtest/gtest.h>

#include "plan_channel_revision/plan_channel_revision.h"
#include "prompt/prompt_assembly.h"
#include "rag_turn/boot_layer.h"
#include "rag_turn/turn_context.h"
#include "support/temp_env.h"
#include "vector_store/background_docs.h"

namespace kyv::vector_store {
namespace {

TEST(TurnContext, FixedTextsHaveTheirSizes) {
  const std::pair<std::string_view, size_t> cases[] = {
      {prompt_assembly::kRelativeDateRule, 303}, {prompt_assembly::kMediaRule, 437},
      {kAttachedDocsHeaderCited, 598},           {kAttachedDocsHeaderPlain, 170},
      {kFoldersHeader, 422},                     {kCitationFormatNote, 262},
      {kFastModeNote, 397},                      {kDeepModeNote, 367},
      {kKnowledgePreferenceNote, 121},           {kWebPreferenceSearxng, 110},
      {kWebPreferenceSogou, 124},                {kChoiceOnlyNote, 265},
  };
  for (auto [text, size] : cases) EXPECT_EQ(text.size(), size) << text;
}

TEST(TurnContext, OpenDocumentOutlineAndBlocks) {
  RequestSectionsInput in;
  in.current_doc_path = " ";
  EXPECT_EQ(build_request_sections(in), "\n\n【当前文档】\n路径： \n");

  in.current_doc_path = "notes/a.md";
  in.doc_outline = std::vector<DocOutlineEntry>{{"h0", 0, 0, "零"}, {"h1", 1, 1, "一"}, {"h3", 2, 3, "三"}};
  std::vector<DocBlockEntry> blocks;
  for (int i = 0; i < 60; ++i) blocks.push_back({i, i == 0 ? std::string(130, 'x') : "b"});
  in.doc_block_list = blocks;
  const std::string text = build_request_sections(in);
  EXPECT_TRUE(text.starts_with("\n\n【当前文档】\n路径：notes/a.md\n文档结构：\n零\n一\n    三\n块编号与预览：\n块0: " +
                               std::string(120, 'x') + "\n块1: b\n"))
      << text;
  EXPECT_NE(text.find("块49: b\n"), std::string::npos);
  // An outside level cannot blow the indent up.
  in.doc_outline = std::vector<DocOutlineEntry>{{"h", 0, 2147483647, "深"}, {"n", 0, -7, "负"}};
  in.doc_block_list.reset();
  EXPECT_EQ(build_request_sections(in),
            "\n\n【当前文档】\n路径：notes/a.md\n文档结构：\n" + std::string(30, ' ') + "深\n负\n");
  EXPECT_EQ(text.find("块50:"), std::string::npos);
}

TEST(TurnContext, AttachedDocumentsCarryTheRegistryNumbers) {
  RequestSectionsInput in;
  in.background_docs = std::vector<RagBackgroundDoc>{
      {"A", "a"}, {"  ", "blank"}, {" A ", "again"}, {"关注上下文", "focus"}, {"B", std::string(120'001, 'y')}};
  const std::string cited = build_request_sections(in);
  const std::string want_head = std::string(kAttachedDocsHeaderCited) +
                                "\n### A（引用编号 1）\na\n\n### A（引用编号 1）\nagain\n\n### 关注上下文\nfocus\n\n### B（引用编号 2）\n";
  EXPECT_TRUE(cited.starts_with(want_head)) << cited.substr(0, 900);
  EXPECT_TRUE(cited.ends_with(std::string(120'000, 'y') + "\n…（正文过长已截断）\n"));
  EXPECT_EQ(cited.find("blank"), std::string::npos);

  in.show_citations = false;
  in.background_docs = std::vector<RagBackgroundDoc>{{"A", std::string(120'000, 'z')}};
  EXPECT_EQ(build_request_sections(in),
            std::string(kAttachedDocsHeaderPlain) + "\n### A\n" + std::string(120'000, 'z') + "\n");

  const std::vector<RagBackgroundDoc> docs{{"A", ""}, {" ", ""}, {"A ", ""}, {"关注上下文", ""}, {"B", ""}};
  EXPECT_EQ(seedable_background_paths(docs), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(count_seedable_background_docs(std::nullopt), 0u);
}

TEST(TurnContext, FoldersCitationFormatModesAndPreferences) {
  const std::pair<std::string_view, std::optional<std::string>> folders[] = {
      {"\\\\lib\\sub", "lib/sub/"}, {"//lib/x/", "lib/x/"}, {" lib ", "lib/"}, {"///", std::nullopt}, {"", std::nullopt}};
  for (auto [raw, want] : folders) EXPECT_EQ(normalize_background_folder(raw), want) << raw;
  RequestSectionsInput in;
  in.background_folders = std::vector<std::string>{"a\\b", "/"};
  EXPECT_EQ(build_request_sections(in), std::string(kFoldersHeader) + "\n- a/b/\n\n- （库根目录）\n");

  RequestSectionsInput cite;
  cite.has_knowledge_tool = true;
  cite.background_docs = std::vector<RagBackgroundDoc>{{"关注上下文", "x"}};
  EXPECT_TRUE(build_request_sections(cite).ends_with(kCitationFormatNote));
  cite.background_docs = std::vector<RagBackgroundDoc>{{"A", "x"}};
  EXPECT_FALSE(build_request_sections(cite).ends_with(kCitationFormatNote));

  struct Case {
    std::optional<std::string> mode;
    bool searxng;
    std::string want;
  };
  const Case cases[] = {
      {"fast", false, std::string(kFastModeNote)},
      {" deep ", false, std::string(kDeepModeNote)},
      {"Fast", false, std::string(kKnowledgePreferenceNote) + std::string(kWebPreferenceSogou)},
      {std::nullopt, true, std::string(kKnowledgePreferenceNote) + std::string(kWebPreferenceSearxng)},
  };
  for (const auto& c : cases) {
    RequestSectionsInput p;
    p.reply_mode = c.mode;
    p.prefer_knowledge_search = p.prefer_web_search = true;
    p.searxng_enabled = c.searxng;
    EXPECT_EQ(build_request_sections(p), c.want) << c.mode.value_or("none");
  }
}

TEST(TurnContext, PendingPlanNoteAndUserMessage) {
  plan_channel_revision::register_channel_pending_plan("feishu:c1:u1:t1", "plan-7");
  const auto note = pending_channel_plan_note(std::string(" feishu:c1:u1:t1 "));
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->starts_with("【IM·待确认计划】本会话已登记 proposed 计划 planId=plan-7（")) << *note;
  EXPECT_FALSE(pending_channel_plan_note(std::string("desktop:feishu:c1")));
  plan_channel_revision::register_channel_pending_plan("desktop:s9", "plan-8");
  EXPECT_FALSE(pending_channel_plan_note(std::string("desktop:s9")));

  const std::string message = compose_user_message_text("  ctx  ", "问题", std::string(" 2026-01-02T03:04:05Z "));
  EXPECT_TRUE(message.starts_with("【本轮上下文】\nctx\n\n【发送时间：")) << message;
  EXPECT_TRUE(message.ends_with("】\n问题")) << message;
  EXPECT_TRUE(compose_user_message_text(" ", "问题", std::nullopt).starts_with("【发送时间："));
}

TEST(BootLayer, ModeFromTheEnvironment) {
  testing::TempEnv env;
  const std::pair<std::optional<std::string>, rag_boot_layer::BootStayMode> cases[] = {
      {std::nullopt, rag_boot_layer::BootStayMode::Auto}, {" TRUE ", rag_boot_layer::BootStayMode::On},
      {"1", rag_boot_layer::BootStayMode::On},            {"On", rag_boot_layer::BootStayMode::On},
      {"off", rag_boot_layer::BootStayMode::Off},         {"0", rag_boot_layer::BootStayMode::Off},
      {"FALSE", rag_boot_layer::BootStayMode::Off},       {"yes", rag_boot_layer::BootStayMode::Auto},
      {"no", rag_boot_layer::BootStayMode::Auto},
  };
  for (const auto& [value, want] : cases) {
    env.set("KYV_RAG_BOOT_STAY", value);
    EXPECT_EQ(rag_boot_layer::boot_stay_mode_from_env(), want) << value.value_or("unset");
  }
}

TEST(BootLayer, StayDecision) {
  using rag_boot_layer::BootStayMode;
  using rag_boot_layer::stay_decision;
  struct Case {
    BootStayMode mode;
    std::optional<std::string> model;
    std::string_view list;
    uint64_t window;
    bool want;
  };
  const Case cases[] = {
      {BootStayMode::Off, "gpt-mini", "mini", 500'000, false},
      {BootStayMode::On, std::nullopt, "", 0, true},
      {BootStayMode::Auto, std::nullopt, "", 500'000, false},
      {BootStayMode::Auto, "GPT-4o-MINI", " , mini", 1000, true},
      {BootStayMode::Auto, "gpt-4o", ",,,", 1000, false},
      {BootStayMode::Auto, "gpt-4o", "", 180'000, true},
      {BootStayMode::Auto, "gpt-4o", "", 179'999, false},
      {BootStayMode::Auto, "qwen", "Qwen,llama", 10, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stay_decision(c.mode, c.model, c.list, c.window), c.want)
        << rag_boot_layer::mode_name(c.mode) << " " << c.model.value_or("none") << " [" << c.list << "] " << c.window;
  }
}

}  // namespace
}  // namespace kyv::vector_store
