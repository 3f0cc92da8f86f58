// A thin RAII layer over the SQLite C library.
//
// - `Connection` owns one database handle; it closes on destruction. It is
//   movable, not copyable, and used by one thread at a time.
// - `Statement` owns one prepared statement. Values reach SQL only as bound
//   parameters (`bind`, `bind_all`); there is no string formatting of values.
// - `Transaction` begins on construction and rolls back on destruction unless
//   `commit` succeeded.
//
// Every failure is a text carrying SQLite's own message. Column reads come in
// two kinds: raw reads (`column_*`, no check, SQLite's conversions) and
// checked reads (`get_*`) that fail when the stored type is not the one asked
// for, naming the column and the type found.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kyv::sqlite {

// Open flags (the SQLite values, for readability at call sites).
inline constexpr int kOpenReadOnly = SQLITE_OPEN_READONLY;
inline constexpr int kOpenReadWrite = SQLITE_OPEN_READWRITE;
inline constexpr int kOpenCreate = SQLITE_OPEN_CREATE;
inline constexpr int kOpenUri = SQLITE_OPEN_URI;
inline constexpr int kOpenNoMutex = SQLITE_OPEN_NOMUTEX;

enum class Type { Integer, Float, Text, Blob, Null };
const char* type_name(Type type);

// Bytes for a BLOB parameter or column.
struct Blob {
  std::string bytes;
};

// Tag for binding SQL NULL.
struct Null {};

enum class TxMode { Deferred, Immediate, Exclusive };

class Connection;

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1 (?1, ?2, ...).
  Result<void> bind(int index, Null);
  Result<void> bind(int index, std::nullptr_t) { return bind(index, Null{}); }
  Result<void> bind(int index, int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Result<void> bind(int index, uint32_t value) { return bind(index, static_cast<int64_t>(value)); }
  // Unsigned 64-bit values are stored as SQLite integers (two's complement
  // above INT64_MAX, as the file format has no unsigned type).
  Result<void> bind(int index, uint64_t value) { return bind(index, static_cast<int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const Blob& blob);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, Null{});
    return bind(index, *value);
  }

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result = ok();
    (void)((result = bind(++index, args), result.has_value()) && ...);
    return result;
  }

  // Runs one step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, discarding rows.
  Result<void> run();
  Result<void> reset();
  Result<void> clear_bindings();

  int column_count() const;
  std::string column_name(int index) const;
  Type column_type(int index) const;
  bool is_null(int index) const { return column_type(index) == Type::Null; }

  // Raw reads with SQLite's own conversions (NULL reads as 0 or "").
  int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  std::string column_blob(int index) const;

  // Checked reads: fail when the stored type differs.
  Result<int64_t> get_int64(int index) const;
  Result<double> get_double(int index) const;  // INTEGER is accepted and widened
  Result<std::string> get_text(int index) const;
  // TEXT that is valid UTF-8 (stored text may hold any bytes).
  Result<std::string> get_utf8_text(int index) const;
  Result<std::string> get_blob(int index) const;
  Result<std::optional<int64_t>> get_optional_int64(int index) const;
  Result<std::optional<std::string>> get_optional_text(int index) const;

  bool valid() const { return stmt_ != nullptr; }
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  std::string error_text() const;
  std::string type_error(int index, const char* wanted) const;

  sqlite3* db_ = nullptr;  // not owned
  sqlite3_stmt* stmt_ = nullptr;
};

// Turns SQLite's memory statistics off for the process, so that allocations
// take no global lock (many threads open and use connections at once). Call
// it before the first connection; later it has no effect.
void disable_memory_statistics();

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens (and with kOpenCreate creates) the file; fails with SQLite's text.
  static Result<Connection> open(const std::filesystem::path& path, int flags);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

  Result<void> set_busy_timeout(int milliseconds);
  // Runs a batch of statements without parameters (DDL, pragmas).
  Result<void> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds the arguments to ?1.. and runs the statement to its end;
  // gives the number of rows changed.
  template <class... Args>
  Result<int64_t> execute(std::string_view sql, const Args&... args) {
    KYV_TRY(auto stmt, prepare(sql));
    KYV_TRY_VOID(stmt.bind_all(args...));
    KYV_TRY_VOID(stmt.run());
    return changes();
  }

  // The first column of the first row as text, or nothing when there is no
  // row; a value that is not text is an error.
  template <class... Args>
  Result<std::optional<std::string>> query_text(std::string_view sql, const Args&... args) {
    KYV_TRY(auto stmt, prepare(sql));
    KYV_TRY_VOID(stmt.bind_all(args...));
    KYV_TRY(bool row, stmt.step());
    if (!row) return std::optional<std::string>();
    KYV_TRY(auto text, stmt.get_text(0));
    return std::optional<std::string>(std::move(text));
  }

  // The first column of the first row as an integer, or nothing without a row.
  template <class... Args>
  Result<std::optional<int64_t>> query_int64(std::string_view sql, const Args&... args) {
    KYV_TRY(auto stmt, prepare(sql));
    KYV_TRY_VOID(stmt.bind_all(args...));
    KYV_TRY(bool row, stmt.step());
    if (!row) return std::optional<int64_t>();
    KYV_TRY(auto value, stmt.get_int64(0));
    return std::optional<int64_t>(value);
  }

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  bool in_transaction() const;
  // True while a prepared statement of this connection is not finalised.
  bool has_statements() const;
  std::string error_message() const;

  // Closes now; an error leaves nothing open (statements must be gone).
  Result<void> close();

  // Keeps an object alive exactly as long as the connection stays open
  // (callers use it to count or guard open connections).
  void attach(std::shared_ptr<void> keepalive) { keepalive_.push_back(std::move(keepalive)); }
  // Drops what `attach` keeps alive, the connection staying open.
  void detach_all() { keepalive_.clear(); }

  // A connection lent out by a cache: when this object is dropped (or
  // assigned over), the open connection is handed to `recycler` as a plain
  // connection instead of being closed; the recycler keeps it or lets it go
  // (which closes it). An explicit `close` still closes.
  using Recycler = std::function<void(Connection)>;
  void return_to(Recycler recycler) { recycler_ = std::move(recycler); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  // Hands the open connection to the recycler; false when there is none.
  bool recycle();
  sqlite3* db_ = nullptr;
  std::vector<std::shared_ptr<void>> keepalive_;
  Recycler recycler_;
};

// BEGIN on construction through `begin`, ROLLBACK on destruction unless
// committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn, TxMode mode = TxMode::Deferred);
  ~Transaction();
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;

  Result<void> commit();
  Result<void> rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;  // null once finished
};

}  // namespace kyv::sqlite
