// The current task card section on a database of 100,000 messages (a few
// hundred tagged with task ids), with the two chat_sessions indexes the
// start-up creates and, for comparison, on a copy without them. Run it with
// --benchmark_min_time=... as usual; the query plans of the two message
// lookups are printed once on standard error.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/managed_state.h"
#include "core/sqlite.h"
#include "doc_store/app_db.h"
#include "doc_store/startup.h"
#include "memory/task_card_section.h"
#include "platform/headless_shell.h"

namespace {

namespace fs = std::filesystem;
using kyv::doc_store::AppHandle;

constexpr int kSessions = 1000;
constexpr int kMessagesPerSession = 100;  // 100,000 messages in all
constexpr int kTasks = 100;
constexpr const char* kChannelSession = "wechat:bot:peer7:guest:u1";  // memory session of wechat:bot:peer7
constexpr const char* kLocalSession = "desk-12";

std::string session_name(int n) {
  return n % 2 == 1 ? fmt::format("wechat:bot:peer{}", n) : fmt::format("desk-{}", n);
}

void check(const kyv::Result<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
    std::abort();
  }
}

void fill(kyv::sqlite::Connection& conn) {
  auto tx = kyv::sqlite::Transaction::begin(conn);
  check(tx ? kyv::ok() : kyv::fail(tx.error()), "begin");
  for (int t = 0; t < kTasks; ++t) {
    auto inserted = conn.execute("INSERT INTO tasks (id, title, goal, acceptance, status, parent_session_id, created_at, "
                       "updated_at, outbound_snapshot) VALUES (?1, ?2, '目标', '验收', 'active', ?3, "
                       "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', ?4)",
                       fmt::format("task-{}", t), fmt::format("任务{}", t), session_name(t * 2), std::string(300, 's'));
    check(inserted ? kyv::ok() : kyv::fail(inserted.error()), "task");
  }
  auto insert = conn.prepare(
      "INSERT INTO chat_sessions (session_id, seq, role, content, meta, transport_session_id, sender_display_name, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  check(insert ? kyv::ok() : kyv::fail(insert.error()), "prepare");
  int tagged = 0;
  for (int s = 0; s < kSessions; ++s) {
    const std::string session = session_name(s);
    const bool channel = s % 2 == 1;
    for (int m = 0; m < kMessagesPerSession; ++m) {
      // Two tagged messages in every fifth session, near its end.
      const bool tag = s % 5 == 2 && m >= kMessagesPerSession - 2;
      std::string meta = tag ? fmt::format(R"({{"taskId":"task-{}","messageDirection":"inbound"}})", s % kTasks)
                             : R"({"messageDirection":"inbound","roundTitle":"闲聊"})";
      tagged += tag;
      check(insert->reset(), "reset");
      check(insert->bind_all(channel ? session + ":guest:u1" : session, m + 1, m % 2 ? "assistant" : "user",
                             std::string(120, 'c'), meta,
                             channel ? std::optional<std::string>(session) : std::optional<std::string>(),
                             channel ? std::optional<std::string>("对方") : std::optional<std::string>(),
                             fmt::format("2026-01-01T{:02}:{:02}:00Z", m / 60, m % 60)),
            "bind");
      check(insert->run(), "insert");
    }
  }
  check(tx->commit(), "commit");
  std::fprintf(stderr, "[memory_bench] %d messages, %d tagged\n", kSessions * kMessagesPerSession, tagged);
}

void print_plan(kyv::sqlite::Connection& conn, const char* name, const std::string& sql) {
  auto stmt = conn.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!stmt) return;
  (void)stmt->bind(1, "x");
  std::string out;
  while (stmt->step().value_or(false)) out += " | " + stmt->column_text(3);
  std::fprintf(stderr, "[memory_bench] plan %s:%s\n", name, out.c_str());
}

#define TASK_ID_EXPR \
  "COALESCE(NULLIF(json_extract(meta, '$.taskId'), ''), NULLIF(json_extract(meta, '$.task_id'), ''))"

// Two data directories with the same messages: one as the start-up leaves
// it, one without the two indexes.
struct Fixture {
  fs::path root;
  fs::path indexed;
  fs::path bare;
  kyv::platform::HeadlessShell shell;
  kyv::ManagedStates states;

  Fixture() : root(fs::temp_directory_path() / fmt::format("kyv-memory-bench-{}", ::getpid())) {
    indexed = root / "indexed";
    bare = root / "bare";
    fs::create_directories(indexed);
    use(indexed);
    (void)states.manage<kyv::doc_store::AppState>(std::make_shared<kyv::doc_store::AppState>());
    check(kyv::doc_store::init_app_data(app()), "init");
    {
      auto conn = kyv::doc_store::db_conn(app());
      check(conn ? kyv::ok() : kyv::fail(conn.error()), "open");
      fill(*conn);
      check(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
      const std::string c = "SELECT " TASK_ID_EXPR " AS task_id FROM chat_sessions WHERE transport_session_id = ?1 "
                            "AND meta IS NOT NULL AND json_valid(meta) AND " TASK_ID_EXPR " IS NOT NULL AND "
                            TASK_ID_EXPR " != '' ORDER BY created_at DESC, seq DESC LIMIT 1";
      const std::string m = "SELECT role, content, created_at, sender_display_name, COALESCE(json_extract(meta, "
                            "'$.messageDirection'), json_extract(meta, '$.message_direction'), '') AS direction "
                            "FROM chat_sessions WHERE meta IS NOT NULL AND json_valid(meta) AND (" TASK_ID_EXPR
                            ") = ?1 ORDER BY created_at DESC, seq DESC LIMIT 6";
      print_plan(*conn, "C", c);
      print_plan(*conn, "M", m);
    }
    fs::create_directories(bare);
    fs::copy_file(indexed / kyv::doc_store::kDbFileName, bare / kyv::doc_store::kDbFileName);
    use(bare);
    auto conn = kyv::doc_store::db_conn(app());
    check(conn ? kyv::ok() : kyv::fail(conn.error()), "open copy");
    check(conn->exec("DROP INDEX idx_chat_sessions_transport_session; DROP INDEX idx_chat_sessions_meta_task_id;"),
          "drop");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  AppHandle app() { return AppHandle{&shell, &states}; }
  static void use(const fs::path& dir) { ::setenv("KYVEDITOR_APP_DATA_DIR", dir.c_str(), 1); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run(benchmark::State& state, bool indexed, const char* session) {
  Fixture& f = fixture();
  Fixture::use(indexed ? f.indexed : f.bare);
  const std::optional<std::string> id = session;
  if (!kyv::system_prompt_builder::build_current_task_card_section(f.app(), id)) {
    state.SkipWithError("no section");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(kyv::system_prompt_builder::build_current_task_card_section(f.app(), id));
}

void BM_TaskCardSection_Channel_Indexed(benchmark::State& s) { run(s, true, kChannelSession); }
void BM_TaskCardSection_Channel_NoIndexes(benchmark::State& s) { run(s, false, kChannelSession); }
void BM_TaskCardSection_Local_Indexed(benchmark::State& s) { run(s, true, kLocalSession); }
void BM_TaskCardSection_Local_NoIndexes(benchmark::State& s) { run(s, false, kLocalSession); }
BENCHMARK(BM_TaskCardSection_Channel_Indexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TaskCardSection_Channel_NoIndexes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TaskCardSection_Local_Indexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TaskCardSection_Local_NoIndexes)->Unit(benchmark::kMicrosecond);

}  // namespace
