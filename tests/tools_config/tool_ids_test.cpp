// The fixed tool id lists against the catalogue.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools_config/tools_config.h"

namespace kyv::tools_config {
namespace {

using Ids = std::span<const std::string_view>;

std::set<std::string_view> as_set(Ids ids) { return {ids.begin(), ids.end()}; }

std::set<std::string_view> minus(Ids a, Ids b) {
  std::set<std::string_view> out;
  for (auto id : a)
    if (!contains_tool_id(b, id)) out.insert(id);
  return out;
}

TEST(ToolIds, ListsHoldDistinctCatalogueIds) {
  std::vector<std::string> catalogue_ids;
  for (const auto& e : tools_entries()) catalogue_ids.push_back(e.id);
  const std::set<std::string_view> catalogue(catalogue_ids.begin(), catalogue_ids.end());

  struct List { const char* name; Ids ids; std::size_t count; };
  const List lists[] = {
      {"RUNTIME_BASE_TOOL_IDS", RUNTIME_BASE_TOOL_IDS, 53},
      {"RAG_SELECTABLE_TOOL_IDS", RAG_SELECTABLE_TOOL_IDS, 68},
      {"GOVERNANCE_TOOL_IDS", GOVERNANCE_TOOL_IDS, 25},
      {"RESEARCHER_PLAN_STEP_TOOL_IDS", RESEARCHER_PLAN_STEP_TOOL_IDS, 27},
      {"PLAN_STEP_LIST_TOOL_IDS", PLAN_STEP_LIST_TOOL_IDS, 68},
  };
  for (const auto& list : lists) {
    EXPECT_EQ(list.ids.size(), list.count) << list.name;
    EXPECT_EQ(as_set(list.ids).size(), list.count) << list.name << " repeats an id";
    for (auto id : list.ids) EXPECT_TRUE(catalogue.contains(id)) << list.name << ": " << id;
  }
}

TEST(ToolIds, SubsetsAndDifferences) {
  EXPECT_TRUE(minus(RESEARCHER_PLAN_STEP_TOOL_IDS, PLAN_STEP_LIST_TOOL_IDS).empty());
  EXPECT_TRUE(minus(RUNTIME_BASE_TOOL_IDS, RAG_SELECTABLE_TOOL_IDS).empty());
  EXPECT_EQ(minus(RAG_SELECTABLE_TOOL_IDS, PLAN_STEP_LIST_TOOL_IDS), std::set<std::string_view>{"Vi"});
  EXPECT_EQ(minus(PLAN_STEP_LIST_TOOL_IDS, RAG_SELECTABLE_TOOL_IDS), std::set<std::string_view>{"Pg"});

  // The catalogue entries outside the default set.
  std::vector<std::string_view> others;
  std::vector<std::string> all;
  for (const auto& e : tools_entries()) all.push_back(e.id);
  for (const auto& id : all)
    if (!contains_tool_id(RUNTIME_BASE_TOOL_IDS, id)) others.push_back(id);
  EXPECT_EQ(others, (std::vector<std::string_view>{
                        "T", "Tq", "Tc", "Tu", "Tp", "Td", "Mp", "Vi", "live_feed_query",
                        "live_feed_task_demo", "Pg", "Fe", "Fl", "Fr", "Fw", "Fk", "Fm", "Fd",
                        "Es", "Ec", "Eu", "Ep", "Er"}));
}

TEST(ToolIds, MembershipComparesTheWholeIdCaseSensitively) {
  struct Case { std::string_view id; bool member; };
  const Case cases[] = {
      {"Ka", true}, {"Xs", true}, {"C", true}, {"ka", false}, {"KA", false}, {"K", false},
      {"Ka ", false}, {"", false}, {"Px", false}, {"wasm_plugin__a__b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_tool_id(RUNTIME_BASE_TOOL_IDS, c.id), c.member) << c.id;
  EXPECT_TRUE(contains_tool_id(RAG_SELECTABLE_TOOL_IDS, "live_feed_query"));
  EXPECT_FALSE(contains_tool_id(RAG_SELECTABLE_TOOL_IDS, "live_feed"));
}

}  // namespace
}  // namespace kyv::tools_config
