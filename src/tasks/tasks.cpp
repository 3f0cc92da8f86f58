#include "tasks/tasks.h"

#include "core/sqlite_util.h"

namespace kyv::tasks {

Result<TaskRecord> row_to_task(const sqlite::Statement& row) {
  TaskRecord task;
  KYV_TRY(task.id, row.get_text(0));
  KYV_TRY(task.title, row.get_text(1));
  KYV_TRY(task.goal, row.get_text(2));
  KYV_TRY(task.acceptance, row.get_text(3));
  KYV_TRY(task.status, row.get_text(4));
  KYV_TRY(task.parent_session_id, row.get_optional_text(5));
  KYV_TRY(task.created_at, row.get_text(6));
  KYV_TRY(task.updated_at, row.get_text(7));
  KYV_TRY(task.closed_at, row.get_optional_text(8));
  KYV_TRY(task.outbound_snapshot, row.get_text(9));
  return task;
}

Result<std::optional<TaskRecord>> get_task_in_conn(sqlite::Connection& conn, std::string_view task_id) {
  KYV_TRY(auto stmt, conn.prepare("SELECT id, title, goal, acceptance, status, parent_session_id, created_at, "
                                  "updated_at, closed_at, outbound_snapshot FROM tasks WHERE id = ?1"));
  KYV_TRY_VOID(stmt.bind(1, task_id));
  KYV_TRY(bool has_row, stmt.step());
  if (!has_row) return std::optional<TaskRecord>();
  KYV_TRY(auto task, row_to_task(stmt));
  return std::optional<TaskRecord>(std::move(task));
}

Result<std::vector<TaskSessionLink>> list_sessions_for_task_in_conn(sqlite::Connection& conn,
                                                                    std::string_view task_id) {
  KYV_TRY(auto stmt, conn.prepare("SELECT task_id, session_id, role, created_at FROM task_session_links "
                                  "WHERE task_id = ?1 ORDER BY created_at DESC"));
  KYV_TRY_VOID(stmt.bind(1, task_id));
  return sqlite::collect_rows(stmt, [](const sqlite::Statement& row) -> Result<TaskSessionLink> {
    TaskSessionLink link;
    KYV_TRY(link.task_id, row.get_text(0));
    KYV_TRY(link.session_id, row.get_text(1));
    KYV_TRY(link.role, row.get_text(2));
    KYV_TRY(link.created_at, row.get_text(3));
    return link;
  });
}

}  // namespace kyv::tasks
