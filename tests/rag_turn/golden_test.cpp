// Golden texts of the prompt: both system layers with and without images, and
// the request sections of two representative requests. The fixtures live in
// tests/fixtures/rag_turn; KYV_UPDATE_GOLDEN=1 rewrites them from the code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "prompt/prompt_assembly.h"
#include "rag_turn/turn_context.h"
#include "support/temp_env.h"

namespace kyv::vector_store {
namespace {

namespace fs = std::filesystem;

void expect_golden(const std::string& name, const std::string& actual) {
  const char* root = std::getenv("KYV_TEST_SOURCE_DIR");
  if (root == nullptr) GTEST_SKIP() << "KYV_TEST_SOURCE_DIR not set";
  const fs::path path = fs::path(root) / "tests/fixtures/rag_turn" / name;
  if (std::getenv("KYV_UPDATE_GOLDEN")) testing::write_file(path, actual);
  ASSERT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(actual, testing::read_file(path)) << name;
}

TEST(Golden, SystemLayers) {
  for (bool images : {false, true}) {
    for (const char* skills : {"【技能】回答要点：先结论后细节。", "【技能】回答要点：先结论后细节。\n\n【共享段落】工具族提示。"}) {
      prompt_assembly::RagStaticSystemParts parts;
      if (images) parts.media_rule = prompt_assembly::kMediaRule;
      parts.style = "请用简洁的中文回答。";
      parts.skills = skills;
      parts.plan_roles = "【可分派角色】\n- writer：写作";
      const bool full = std::string_view(skills).find("共享") != std::string_view::npos;
      expect_golden(fmt::format("layer_{}_{}.txt", full ? "full" : "boot", images ? "images" : "text"),
                    prompt_assembly::assemble_rag_static_system(parts));
    }
  }
}

TEST(Golden, RequestSections) {
  RequestSectionsInput doc;
  doc.current_doc_path = "项目/周报.md";
  doc.doc_outline = std::vector<DocOutlineEntry>{{"a", 0, 0, "周报"}, {"b", 5, 1, "本周"}, {"c", 9, 3, "细节"}};
  std::vector<DocBlockEntry> blocks;
  for (int i = 0; i < 60; ++i) blocks.push_back({i, fmt::format("第{}块：{}", i, std::string(130, 'a' + i % 26))});
  doc.doc_block_list = blocks;
  doc.background_docs = std::vector<RagBackgroundDoc>{
      {"A.md", "甲"}, {" ", "空"}, {"A.md", "甲又"}, {"关注上下文", "焦点"}, {"B.md", "乙"}};
  doc.background_folders = std::vector<std::string>{"\\\\库\\子目录", "//系统资料库/x", "///"};
  doc.reply_mode = "deep";
  doc.prefer_knowledge_search = doc.prefer_web_search = true;
  expect_golden("sections_cited_deep.txt", build_request_sections(doc));

  doc.show_citations = false;
  doc.reply_mode = "Fast";
  expect_golden("sections_plain_prefs.txt", build_request_sections(doc));
}

}  // namespace
}  // namespace kyv::vector_store
