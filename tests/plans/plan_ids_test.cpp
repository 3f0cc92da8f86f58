// Plan identifiers and the folders they name.
#include <gtest/gtest.h>

#include "agent/plan_ids.h"
#include "agent/plan_paths.h"
#include "platform/headless_shell.h"
#include "support/temp_env.h"

namespace kyv::agent {
namespace {

using plan_ids::plan_id_parent_and_step;
using plan_ids::validate_plan_id;

std::string id_of_pieces(int n) {
  std::string id = "p";
  for (int i = 1; i < n; ++i) id += "/step-" + std::to_string(i);
  return id;
}

TEST(PlanIds, ValidationRulesInOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "plan_id 不能为空"},
      {" ", "plan_id 不允许空段"},
      {"a..b", "plan_id 不允许包含 '..'"},
      {"p/step-1/../x", "plan_id 不允许包含 '..'"},
      {std::string("p\0x", 3), "plan_id 不允许包含 NUL 字符"},
      {std::string("/p\0", 3), "plan_id 不允许包含 NUL 字符"},
      {"/p", "plan_id 首尾不能为 '/'"},
      {"p/", "plan_id 首尾不能为 '/'"},
      {"p/step-1/", "plan_id 首尾不能为 '/'"},
      {"p//step-1", "plan_id 不允许空段"},
      {"p/ /step-1", "plan_id 不允许空段"},
      {"p/\u3000/step-1", "plan_id 不允许空段"},
      {"step-3", "顶层 plan_id 不能以 step- 开头"},
      {"step-x", "顶层 plan_id 不能以 step- 开头"},
      {"Step-3", ""},
      {"周报 计划!", ""},
      {"p/notes", "plan_id 第 2 段须为 step-<数字>，当前: notes"},
      {"p/step-1/step-", "plan_id 第 3 段 step 编号无效: step-"},
      {"p/step--1", "plan_id 第 2 段 step 编号无效: step--1"},
      {"p/step-+", "plan_id 第 2 段 step 编号无效: step-+"},
      {"p/step-4294967296", "plan_id 第 2 段 step 编号无效: step-4294967296"},
      {"p/step-4294967295", ""},
      {"p/step-+7", ""},
      {"p/step-007", ""},
      {" p / step-2 ", ""},
      {id_of_pieces(24), ""},
      {id_of_pieces(25), "plan_id 最多 24 段，当前 25 段"},
  };
  for (const auto& [id, want] : cases) {
    auto checked = validate_plan_id(id);
    EXPECT_EQ(checked ? "" : checked.error(), want) << id;
  }
}

TEST(PlanIds, SubPlanIdsAndTheirParents) {
  EXPECT_TRUE(plan_ids::is_sub_plan_id("p/step-2"));
  EXPECT_FALSE(plan_ids::is_sub_plan_id(" p / step-2 "));  // the untrimmed id lacks "/step-"
  EXPECT_FALSE(plan_ids::is_sub_plan_id("p/step-x"));
  EXPECT_FALSE(plan_ids::is_sub_plan_id("p"));
  using Parent = std::optional<std::pair<std::string, std::uint32_t>>;
  EXPECT_EQ(plan_id_parent_and_step(" p / step-2 "), Parent({"p", 2}));
  EXPECT_EQ(plan_id_parent_and_step("p/step-1/step-4"), Parent({"p/step-1", 4}));
  EXPECT_EQ(plan_id_parent_and_step("p/step-007"), Parent({"p", 7}));
  EXPECT_EQ(plan_id_parent_and_step("p"), std::nullopt);
  EXPECT_EQ(plan_id_parent_and_step("p/step-"), std::nullopt);
}

TEST(PlanPaths, FoldersFollowTheTrimmedPiecesAsWritten) {
  kyv::testing::TempEnv env;
  platform::HeadlessShell shell(env.root());
  const doc_store::AppHandle app{&shell, nullptr};
  const auto root = env.app_data() / "agent-plans";
  EXPECT_EQ(plan_paths::plan_dir(app, " p / step-2 ").value(), root / "p" / "step-2");
  EXPECT_EQ(plan_paths::step_dir(app, "p", 900000).value(), root / "p" / "post-plan-review");
  EXPECT_EQ(plan_paths::step_dir(app, "p", 0).value(), plan_paths::plan_dir(app, "p/step-0").value());
  EXPECT_EQ(plan_paths::plan_dir(app, "p/step-007").value(), root / "p" / "step-007");
  EXPECT_EQ(plan_paths::step_dir(app, "p/step-+7", 3).value(), root / "p" / "step-+7" / "step-3");
  EXPECT_EQ(plan_paths::step_dir(app, "a..b", 0).error(), "plan_id 不允许包含 '..'");
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace kyv::agent
