// Row loops over a prepared statement, so that reading a result set is one
// call (step to the end, read each row, stop at the first failure), and the
// schema question migrations ask.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"

namespace kyv::sqlite {

// Every remaining row of `stmt`, each read by `read(const Statement&)`, which
// gives a Result of the row's value. A failed step or read is the outcome.
template <class Read>
auto collect_rows(Statement& stmt, Read&& read)
    -> Result<std::vector<typename std::invoke_result_t<Read&, const Statement&>::value_type>> {
  using Row = typename std::invoke_result_t<Read&, const Statement&>::value_type;
  std::vector<Row> out;
  while (true) {
    KYV_TRY(bool has_row, stmt.step());
    if (!has_row) return out;
    KYV_TRY(Row value, read(std::as_const(stmt)));
    out.push_back(std::move(value));
  }
}

// The first column of every remaining row, read as text (checked).
inline Result<std::vector<std::string>> collect_texts(Statement& stmt) {
  return collect_rows(stmt, [](const Statement& row) { return row.get_text(0); });
}

// Whether the table has a column of that name (both names are bound, never
// spliced into the SQL).
inline Result<bool> has_column(Connection& conn, std::string_view table, std::string_view column) {
  KYV_TRY(auto count, conn.query_int64("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2", table, column));
  return count.value_or(0) > 0;
}

}  // namespace kyv::sqlite
