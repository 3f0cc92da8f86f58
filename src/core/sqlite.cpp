#include "core/sqlite.h"

#include "core/utf8.h"

#include <fmt/format.h>

namespace kyv::sqlite {

const char* type_name(Type type) {
  switch (type) {
    case Type::Integer: return "INTEGER";
    case Type::Float: return "REAL";
    case Type::Text: return "TEXT";
    case Type::Blob: return "BLOB";
    case Type::Null: return "NULL";
  }
  return "?";
}

namespace {
std::string db_error(sqlite3* db) {
  if (!db) return "sqlite: out of memory";
  const char* msg = sqlite3_errmsg(db);
  return msg ? std::string(msg) : std::string("unknown database error");
}
}  // namespace

// ---- Statement ------------------------------------------------------------

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

std::string Statement::error_text() const { return db_error(db_); }

std::string Statement::type_error(int index, const char* wanted) const {
  return fmt::format("column {} ({}) holds {}, expected {}", index, column_name(index),
                     type_name(column_type(index)), wanted);
}

#define KYV_SQLITE_CHECK_BIND(call) \
  do {                              \
    if ((call) != SQLITE_OK) return fail(error_text()); \
    return ok();                    \
  } while (0)

Result<void> Statement::bind(int index, Null) { KYV_SQLITE_CHECK_BIND(sqlite3_bind_null(stmt_, index)); }
Result<void> Statement::bind(int index, int64_t value) {
  KYV_SQLITE_CHECK_BIND(sqlite3_bind_int64(stmt_, index, value));
}
Result<void> Statement::bind(int index, double value) {
  KYV_SQLITE_CHECK_BIND(sqlite3_bind_double(stmt_, index, value));
}
Result<void> Statement::bind(int index, std::string_view text) {
  KYV_SQLITE_CHECK_BIND(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                            SQLITE_UTF8));
}
Result<void> Statement::bind(int index, const Blob& blob) {
  KYV_SQLITE_CHECK_BIND(
      sqlite3_bind_blob64(stmt_, index, blob.bytes.data(), blob.bytes.size(), SQLITE_TRANSIENT));
}
#undef KYV_SQLITE_CHECK_BIND

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_text());
}

Result<void> Statement::run() {
  while (true) {
    KYV_TRY(bool row, step());
    if (!row) return ok();
  }
}

Result<void> Statement::reset() {
  if (sqlite3_reset(stmt_) != SQLITE_OK) return fail(error_text());
  return ok();
}

Result<void> Statement::clear_bindings() {
  if (sqlite3_clear_bindings(stmt_) != SQLITE_OK) return fail(error_text());
  return ok();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

Type Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Float;
    case SQLITE_TEXT: return Type::Text;
    case SQLITE_BLOB: return Type::Blob;
    default: return Type::Null;
  }
}

int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  const unsigned char* p = sqlite3_column_text(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

std::string Statement::column_blob(int index) const {
  const void* p = sqlite3_column_blob(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  if (!p) return {};
  return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

Result<int64_t> Statement::get_int64(int index) const {
  if (column_type(index) != Type::Integer) return fail(type_error(index, "INTEGER"));
  return column_int64(index);
}

Result<double> Statement::get_double(int index) const {
  auto t = column_type(index);
  if (t != Type::Float && t != Type::Integer) return fail(type_error(index, "REAL"));
  return column_double(index);
}

Result<std::string> Statement::get_text(int index) const {
  if (column_type(index) != Type::Text) return fail(type_error(index, "TEXT"));
  return column_text(index);
}

Result<std::string> Statement::get_utf8_text(int index) const {
  KYV_TRY(auto text, get_text(index));
  if (!utf8::is_valid(text))
    return fail(fmt::format("column {} ({}) holds TEXT that is not valid UTF-8", index, column_name(index)));
  return text;
}

Result<std::string> Statement::get_blob(int index) const {
  if (column_type(index) != Type::Blob) return fail(type_error(index, "BLOB"));
  return column_blob(index);
}

Result<std::optional<int64_t>> Statement::get_optional_int64(int index) const {
  if (is_null(index)) return std::optional<int64_t>();
  KYV_TRY(auto v, get_int64(index));
  return std::optional<int64_t>(v);
}

Result<std::optional<std::string>> Statement::get_optional_text(int index) const {
  if (is_null(index)) return std::optional<std::string>();
  KYV_TRY(auto v, get_text(index));
  return std::optional<std::string>(std::move(v));
}

// ---- Connection -----------------------------------------------------------

void disable_memory_statistics() {
  // SQLITE_MISUSE once the library is initialised: too late, and harmless.
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

Connection::~Connection() {
  if (db_ && !recycle()) sqlite3_close_v2(db_);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      keepalive_(std::move(other.keepalive_)),
      recycler_(std::exchange(other.recycler_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ && !recycle()) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    keepalive_ = std::move(other.keepalive_);
    recycler_ = std::exchange(other.recycler_, nullptr);
  }
  return *this;
}

bool Connection::recycle() {
  if (!recycler_) return false;
  Recycler recycler = std::exchange(recycler_, nullptr);
  Connection plain(std::exchange(db_, nullptr));
  plain.keepalive_ = std::move(keepalive_);
  keepalive_.clear();
  try {
    recycler(std::move(plain));
  } catch (...) {
    // A recycler that fails lets the connection go; `plain` closes it.
  }
  return true;
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? db_error(db) : std::string(sqlite3_errstr(rc));
    if (db) sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return fail(error_message());
  return ok();
}

Result<void> Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? std::string(err) : error_message();
    sqlite3_free(err);
    return fail(std::move(msg));
  }
  return ok();
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(error_message());
  }
  if (!stmt) return fail("empty SQL statement");
  // A second statement in the text would be silently ignored; refuse it so a
  // caller never believes it ran.
  if (tail) {
    std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
    for (char c : rest) {
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != ';') {
        sqlite3_finalize(stmt);
        return fail("more than one SQL statement given to prepare");
      }
    }
  }
  return Statement(db_, stmt);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::has_statements() const { return db_ && sqlite3_next_stmt(db_, nullptr) != nullptr; }

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
std::string Connection::error_message() const { return db_error(db_); }

Result<void> Connection::close() {
  recycler_ = nullptr;
  if (!db_) return ok();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    std::string text = error_message();
    // Statements are still open: hand the handle to SQLite to close when they go.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    keepalive_.clear();
    return fail(std::move(text));
  }
  db_ = nullptr;
  keepalive_.clear();
  return ok();
}

// ---- Transaction ----------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn, TxMode mode) {
  const char* sql = mode == TxMode::Immediate   ? "BEGIN IMMEDIATE"
                    : mode == TxMode::Exclusive ? "BEGIN EXCLUSIVE"
                                                : "BEGIN DEFERRED";
  KYV_TRY_VOID(conn.exec(sql));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_ && conn_->is_open() && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  if (!conn_) return fail("transaction already finished");
  auto r = conn_->exec("COMMIT");
  if (!r) return r;  // still open: the destructor rolls back
  conn_ = nullptr;
  return ok();
}

Result<void> Transaction::rollback() {
  if (!conn_) return ok();
  Connection* c = std::exchange(conn_, nullptr);
  if (!c->in_transaction()) return ok();
  return c->exec("ROLLBACK");
}

}  // namespace kyv::sqlite
