// Packing memory items into a budget, and the audit file behind every pack.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/files.h"
#include "memory/context_pack.h"
#include "support/temp_env.h"

namespace kyv::memory::context_pack {
namespace {

MemoryItem item(std::string id, uint64_t cost, MemoryTier tier = MemoryTier::Core,
                MemorySource source = MemorySource::Other, float score = 0.0f,
                MemoryNamespace ns = MemoryNamespace::owner()) {
  MemoryItem out;
  out.ns = std::move(ns);
  out.id = std::move(id);
  out.text = "text";
  out.cost = cost;
  out.tier = tier;
  out.source = source;
  out.score = score;
  return out;
}

std::vector<std::string> ids(const std::vector<MemoryItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

std::vector<std::string> ids(const std::vector<AuditEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id + (e.reason ? "=" + *e.reason : ""));
  return out;
}

TEST(ContextPackAssemble, GreedyFillKeepsTryingSmallerItems) {
  auto pack = ContextPackAssembler{100}.assemble_preauthorized({item("a", 30), item("b", 80), item("c", 20)});
  EXPECT_EQ(ids(pack.items), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids(pack.audit.trimmed), (std::vector<std::string>{"b=budget_exceeded"}));
  EXPECT_EQ(pack.audit.used_chars, 50u);
  EXPECT_EQ(pack.audit.budget_chars, 100u);

  // An item that reaches the budget exactly still fits.
  auto exact = ContextPackAssembler{50}.assemble_preauthorized({item("a", 30), item("c", 20)});
  EXPECT_EQ(exact.audit.used_chars, 50u);
  EXPECT_TRUE(exact.audit.trimmed.empty());
}

TEST(ContextPackAssemble, BudgetZeroTakesOnlyFreeItems) {
  MemoryItem empty = item("empty", 0);
  empty.text.clear();
  MemoryItem counted = item("counted", 0);  // cost 0: its 4 characters count
  auto pack = ContextPackAssembler{0}.assemble_preauthorized({item("paid", 5), empty, counted});
  EXPECT_EQ(ids(pack.items), (std::vector<std::string>{"empty"}));
  EXPECT_EQ(ids(pack.audit.trimmed), (std::vector<std::string>{"counted=budget_exceeded", "paid=budget_exceeded"}));
  EXPECT_EQ(pack.audit.trimmed[0].cost, 4u);
  EXPECT_EQ(pack.audit.used_chars, 0u);
}

TEST(ContextPackAssemble, CostCountsCharactersOnlyWhenUnset) {
  MemoryItem counted = item("x", 0);
  counted.text = "甲乙丙";  // 3 characters, 9 bytes
  MemoryItem fixed = item("y", 2);
  fixed.text = std::string(500, 'z');
  auto pack = ContextPackAssembler{5}.assemble_preauthorized({counted, fixed});
  EXPECT_EQ(ids(pack.items), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(pack.audit.used_chars, 5u);
}

TEST(ContextPackAssemble, OrdersByTierSourceScoreThenId) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto pack = ContextPackAssembler{1000}.assemble_preauthorized({
      item("deep", 1, MemoryTier::Deep),
      item("archival", 1, MemoryTier::Archival),
      item("working", 1, MemoryTier::Working, MemorySource::TaskCard),
      item("core-b", 1, MemoryTier::Core, MemorySource::Profile),
      item("core-ab", 1, MemoryTier::Core, MemorySource::Profile),
      item("core-a", 1, MemoryTier::Core, MemorySource::Profile),
      item("core-memo", 1, MemoryTier::Core, MemorySource::SessionMemo),
      item("core-high", 1, MemoryTier::Core, MemorySource::Profile, 0.9f),
      item("core-other", 1, MemoryTier::Core, MemorySource::Other, 5.0f),
  });
  EXPECT_EQ(ids(pack.items), (std::vector<std::string>{"core-memo", "core-high", "core-a", "core-ab", "core-b",
                                                       "core-other", "working", "archival", "deep"}));

  // A NaN score ties with any score, so the id decides; equal items keep
  // their input order.
  auto with_nan = ContextPackAssembler{1000}.assemble_preauthorized(
      {item("b", 1, MemoryTier::Core, MemorySource::Other, nan), item("a", 1, MemoryTier::Core, MemorySource::Other, 1.0f)});
  EXPECT_EQ(ids(with_nan.items), (std::vector<std::string>{"a", "b"}));
  MemoryItem first = item("same", 1), second = item("same", 1);
  first.text = "first";
  second.text = "second";
  auto stable = ContextPackAssembler{1000}.assemble_preauthorized({first, second});
  EXPECT_EQ(stable.items[0].text, "first");
}

TEST(ContextPackAssemble, ScopeAndCandidateExclusions) {
  RequestContext context;
  context.session_id = "s1";
  const std::vector<MemoryItem> items = {
      item("other-session", 1, MemoryTier::Core, MemorySource::Other, 0, MemoryNamespace::session("s2")),
      item("candidate", 1, MemoryTier::Candidate),
      item("hidden-candidate", 1, MemoryTier::Candidate, MemorySource::Other, 0, MemoryNamespace::task("t")),
      item("mine", 1, MemoryTier::Core, MemorySource::Other, 0, MemoryNamespace::session("s1")),
  };
  auto scoped = ContextPackAssembler{100}.assemble(context, items);
  EXPECT_EQ(ids(scoped.items), (std::vector<std::string>{"mine"}));
  EXPECT_EQ(ids(scoped.audit.excluded),
            (std::vector<std::string>{"other-session=namespace_out_of_scope", "candidate=tier_excluded_by_default",
                                      "hidden-candidate=namespace_out_of_scope"}));
  EXPECT_FALSE(scoped.audit.included[0].reason.has_value());
  EXPECT_EQ(scoped.audit.included[0].namespace_key, "session/s1");

  auto preauthorized = ContextPackAssembler{100}.assemble_preauthorized(items);
  EXPECT_EQ(ids(preauthorized.items), (std::vector<std::string>{"mine", "other-session"}));
  EXPECT_EQ(ids(preauthorized.audit.excluded),
            (std::vector<std::string>{"candidate=tier_excluded_by_default", "hidden-candidate=tier_excluded_by_default"}));
}

ContextPackAudit sample_audit() {
  ContextPackAudit audit;
  audit.budget_chars = 100;
  audit.used_chars = 4;
  audit.included.push_back(AuditEntry::from_item(item("a", 4), std::nullopt));
  audit.trimmed.push_back(
      AuditEntry::from_item(item("b", 200, MemoryTier::Working, MemorySource::TaskCard), DropReason::BudgetExceeded));
  return audit;
}

TEST(ContextPackAuditRecordForms, FileSortsKeysReplyKeepsItsOrder) {
  ContextPackAuditRecord record{7, "s", "p", sample_audit()};
  EXPECT_EQ(audit_record_line(record),
            R"({"audit":{"budget_chars":100,"excluded":[],"included":[{"cost":4,"id":"a","namespace":"owner",)"
            R"("source":"other","tier":"core"}],"trimmed":[{"cost":200,"id":"b","namespace":"owner",)"
            R"("reason":"budget_exceeded","source":"task_card","tier":"working"}],"used_chars":4},)"
            R"("producer":"p","session":"s","ts":7})");
  EXPECT_EQ(dump_compact(to_json(record)),
            R"({"ts":7,"session":"s","producer":"p","audit":{"budget_chars":100,"used_chars":4,"included":)"
            R"([{"namespace":"owner","tier":"core","source":"other","id":"a","cost":4}],"excluded":[],"trimmed":)"
            R"([{"namespace":"owner","tier":"working","source":"task_card","id":"b","cost":200,)"
            R"("reason":"budget_exceeded"}]}})");

  auto back = parse_audit_record(audit_record_line(record));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->audit, record.audit);
}

TEST(ContextPackAuditRecordForms, ReaderRefusesMissingAndRepeatedKeys) {
  const char* bad[] = {
      R"({"ts":1,"session":"","producer":"p"})",
      R"({"ts":1,"session":"","producer":"p","audit":{"budget_chars":1,"used_chars":0,"included":[],"excluded":[]}})",
      R"({"ts":1,"ts":2,"session":"","producer":"p","audit":{"budget_chars":1,"used_chars":0,"included":[],"excluded":[],"trimmed":[]}})",
      R"({"ts":1,"session":"","producer":"p","audit":{"budget_chars":1,"used_chars":0,"included":[{"id":"a","tier":"core","source":"x","namespace":"owner"}],"excluded":[],"trimmed":[]}})",
      R"({"ts":-1,"session":"","producer":"p","audit":{"budget_chars":1,"used_chars":0,"included":[],"excluded":[],"trimmed":[]}})",
      "not json",
  };
  for (const char* line : bad) EXPECT_FALSE(parse_audit_record(line)) << line;
  EXPECT_TRUE(parse_audit_record(
      R"({"extra":1,"ts":1,"session":"","producer":"p","audit":{"budget_chars":1,"used_chars":0,"included":[],"excluded":[],"trimmed":[]}})"));
}

class AuditFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return audit_file_path(env.app_data()); }
  void write(std::optional<std::string> session, std::string producer) {
    write_context_pack_audit_for_producer(app, session, producer, sample_audit());
  }
  std::vector<ContextPackAuditRecord> read(uint32_t limit) {
    auto records = read_recent_context_pack_audit_records(app, limit);
    EXPECT_TRUE(records) << records.error();
    return records ? *records : std::vector<ContextPackAuditRecord>{};
  }

  kyv::testing::TempEnv env;
  doc_store::AppHandle app;
};

TEST_F(AuditFileTest, WritesOneLinePerRecordAndReadsNewestFirst) {
  EXPECT_TRUE(read(10).empty());  // no file yet
  write(std::nullopt, "  core_memory \n");
  write("s1", "other");
  auto records = read(10);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].producer, "other");
  EXPECT_EQ(records[0].session, "s1");
  EXPECT_EQ(records[1].producer, "core_memory");
  EXPECT_EQ(records[1].session, "");
  EXPECT_GT(records[1].ts, 0u);
  EXPECT_EQ(records[1].audit, sample_audit());
}

TEST_F(AuditFileTest, LimitsAndDamagedLines) {
  for (int i = 0; i < 55; ++i) write(std::nullopt, fmt::format("p{}", i));
  {
    std::ofstream out(file(), std::ios::app);
    out << "{broken\r\n   \n";
  }
  write(std::nullopt, "last");
  struct Case {
    uint32_t limit;
    size_t count;
  };
  for (const Case c : {Case{0, 1}, Case{3, 3}, Case{200, 50}}) EXPECT_EQ(read(c.limit).size(), c.count) << c.limit;
  auto newest = read(2);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].producer, "last");
  EXPECT_EQ(newest[1].producer, "p54");  // the damaged line is skipped, not counted
}

TEST_F(AuditFileTest, FileOverTheLimitStartsOver) {
  struct Case {
    size_t existing;
    bool replaced;
  };
  for (const Case c : {Case{1000000, false}, Case{1000001, true}}) {
    kyv::testing::write_file(file(), std::string(c.existing - 1, 'x') + "\n");
    write(std::nullopt, "p");
    const std::string content = kyv::testing::read_file(file());
    if (c.replaced) {
      EXPECT_EQ(content.front(), '{') << c.existing;
      EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1) << c.existing;
    } else {
      EXPECT_EQ(content.substr(0, 3), "xxx") << c.existing;
      EXPECT_GT(content.size(), c.existing);
    }
  }
}

TEST_F(AuditFileTest, UnreadableFileIsAnError) {
  kyv::testing::write_file(file(), "\xff\xfe\n");
  EXPECT_FALSE(read_recent_context_pack_audit_records(app, 10));
}

}  // namespace
}  // namespace kyv::memory::context_pack
