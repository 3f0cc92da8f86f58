// Task cards: reading one card and the chat sessions linked to it. Every
// function works on a connection the caller owns and fails with SQLite's own
// text. The tables are created by `tasks::ensure_task_schema` (declared with
// the other schemas of the application database).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "doc_store/owned_schemas.h"

namespace kyv::tasks {

// One row of `tasks`.
struct TaskRecord {
  std::string id;
  std::string title;
  std::string goal;
  std::string acceptance;
  std::string status;
  std::optional<std::string> parent_session_id;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> closed_at;
  std::string outbound_snapshot;
};

// One row of `task_session_links`.
struct TaskSessionLink {
  std::string task_id;
  std::string session_id;
  std::string role;  // "parent", "outbound", "inbound" or any text a user stored
  std::string created_at;
};

// Maps a row whose columns are id, title, goal, acceptance, status,
// parent_session_id, created_at, updated_at, closed_at, outbound_snapshot.
// Only parent_session_id and closed_at may be NULL; any column of another
// type fails.
Result<TaskRecord> row_to_task(const sqlite::Statement& row);

// The task whose id equals `task_id` exactly (no trimming), or nothing.
Result<std::optional<TaskRecord>> get_task_in_conn(sqlite::Connection& conn, std::string_view task_id);

// The links of the task (id matched exactly), newest `created_at` first.
Result<std::vector<TaskSessionLink>> list_sessions_for_task_in_conn(sqlite::Connection& conn,
                                                                    std::string_view task_id);

}  // namespace kyv::tasks
