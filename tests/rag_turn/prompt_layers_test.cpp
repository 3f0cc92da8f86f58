// Both layers of the system message and the trace row of the turn.
#include <gtest/gtest.h>

#include "../doc_store/fixture.h"
#include "core/utf8.h"
#include "prompt/prompt_assembly.h"
#include "prompt/sections.h"
#include "rag_turn/prompt_layers.h"

namespace kyv::vector_store {
namespace {

class PromptLayersTest : public doc_store::testing::StoreTest {
 protected:
  void SetUp() override { init_with_library(); }

  PromptLayerInputs inputs(bool images) {
    PromptLayerInputs in;
    in.request_id = "pl1";
    in.current_session_id = " desktop:s1 ";
    in.has_images = images;
    in.style_text = "  风格：简洁。 ";
    in.boot_skills = "技能正文";
    in.full_skills = "技能正文\n\n共享段落（延后）";
    in.plan_roles = "";
    in.style = style_config::resolve_style(std::nullopt);
    in.skill_ids = {"assistant-core", "diagram"};
    in.skill_hashes = {"aaaa", "bbbb"};
    in.guardrail_hash = "0123456789abcdef";
    return in;
  }

  std::vector<std::vector<std::string>> trace_rows() {
    auto c = doc_store::db_conn(app_);
    EXPECT_TRUE(c);
    std::vector<std::vector<std::string>> rows;
    auto stmt = c->prepare(
        "SELECT session_id, guardrail_version, guardrail_hash, profile_id, enabled_skill_ids, enabled_skill_hashes, "
        "final_prompt_hash, preview FROM prompt_assembly_trace ORDER BY rowid");
    EXPECT_TRUE(stmt);
    while (stmt && stmt->step().value_or(false)) {
      std::vector<std::string> row;
      for (int i = 0; i < 8; ++i) row.push_back(stmt->column_text(i));
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(PromptLayersTest, LayersJoinTheirPiecesAndTheSettledLayerIsTraced) {
  const std::string date(prompt_assembly::kRelativeDateRule);
  auto stay = build_prompt_layers(app_, inputs(false), true);
  record_prompt_assembly_trace(app_, stay);
  EXPECT_EQ(stay.boot, date + "\n\n风格：简洁。\n\n技能正文");
  EXPECT_EQ(stay.full, date + "\n\n风格：简洁。\n\n技能正文\n\n共享段落（延后）");
  EXPECT_EQ(stay.settled, stay.boot);

  PromptLayerInputs with_roles = inputs(true);
  with_roles.plan_roles = "可分派角色：writer";
  with_roles.full_skills += std::string(600, 'x');
  auto expand = build_prompt_layers(app_, with_roles, false);
  record_prompt_assembly_trace(app_, expand);
  const std::string media(utf8::trim(prompt_assembly::kMediaRule));
  EXPECT_EQ(expand.boot, date + "\n\n" + media + "\n\n风格：简洁。\n\n技能正文\n\n可分派角色：writer");
  EXPECT_EQ(expand.settled, expand.full);

  const auto rows = trace_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], " desktop:s1 ");
  EXPECT_EQ(rows[0][1], "1");
  EXPECT_EQ(rows[0][2], "0123456789abcdef");
  EXPECT_EQ(rows[0][3], "default");
  EXPECT_EQ(rows[0][4], R"(["assistant-core","diagram"])");
  EXPECT_EQ(rows[0][5], R"(["aaaa","bbbb"])");
  EXPECT_EQ(rows[0][6], system_prompt_builder::content_hash(stay.boot));
  EXPECT_EQ(rows[1][6], system_prompt_builder::content_hash(expand.full));
  EXPECT_EQ(utf8::char_count(rows[1][7]), 500u);
  EXPECT_TRUE(expand.full.starts_with(rows[1][7]));
}

}  // namespace
}  // namespace kyv::vector_store
