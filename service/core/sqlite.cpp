/*
 * Wraps SQLite's C interface in owning handles and Result values. A statement is prepared with its
 * values bound, stepped row by row and read through the column helpers; `execute` does the
 * stepping for callers that need no rows. Error text is read from the connection right after the
 * failing call, before another call can replace it. A transaction rolls itself back unless
 * `commit` succeeded.
 */
#include "core/sqlite.h"

#include <limits>

namespace orlune::service {

namespace {

constexpr int kBusyTimeoutMs = 5000;

std::string failure(sqlite3* db) {
  return std::string("database error: ") + sqlite3_errmsg(db);
}

// Merges several lambdas into one callable, so std::visit picks the bind call by the type the
// variant holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

Result<Database> open_database(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Database db(raw);  // owns the handle even when opening failed
  // SQLite hands out no handle at all when it lacks memory for one; the text then comes from the
  // code alone.
  if (rc != SQLITE_OK)
    return std::unexpected(raw ? std::string(sqlite3_errmsg(raw)) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

Result<Statement> prepare(sqlite3* db, std::string_view sql,
                          std::initializer_list<SqlValue> params) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::unexpected("database error: statement too long");
  sqlite3_stmt* raw = nullptr;
  // The length is passed because a string_view need not end in NUL. SQLite compiles just the first
  // statement of the text.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
    return std::unexpected(failure(db));
  Statement statement(raw);
  // SQLite numbers parameters from 1. A value too many fails to bind, while a parameter left
  // without a value reads as NULL.
  int index = 1;
  for (const SqlValue& value : params) {
    const int rc = std::visit(Overloaded{
                                  [&](std::nullptr_t) { return sqlite3_bind_null(raw, index); },
                                  [&](std::int64_t v) { return sqlite3_bind_int64(raw, index, v); },
                                  [&](double v) { return sqlite3_bind_double(raw, index, v); },
                                  [&](std::string_view v) {
                                    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's
                                    // string may be gone before the statement is stepped.
                                    return sqlite3_bind_text64(raw, index, v.data(), v.size(),
                                                               SQLITE_TRANSIENT, SQLITE_UTF8);
                                  },
                              },
                              value);
    if (rc != SQLITE_OK) return std::unexpected(failure(db));
    ++index;
  }
  return statement;
}

Result<bool> step(sqlite3* db, sqlite3_stmt* statement) {
  switch (sqlite3_step(statement)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return std::unexpected(failure(db));
  }
}

Status execute(sqlite3* db, std::string_view sql, std::initializer_list<SqlValue> params) {
  auto statement = prepare(db, sql, params);
  if (!statement) return std::unexpected(statement.error());
  while (true) {
    auto row = step(db, statement->get());
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

std::int64_t column_int(sqlite3_stmt* statement, int column) {
  return sqlite3_column_int64(statement, column);
}

double column_double(sqlite3_stmt* statement, int column) {
  return sqlite3_column_double(statement, column);
}

std::string column_text(sqlite3_stmt* statement, int column) {
  // Fetch the text before its length: this call may convert the value to UTF-8, and the byte count
  // must be that of the converted form.
  const auto* text = sqlite3_column_text(statement, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::optional<std::int64_t> column_optional_int(sqlite3_stmt* statement, int column) {
  // Needs its own check, since reading NULL as an integer gives 0.
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement, column);
}

Transaction::~Transaction() {
  if (open) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<Transaction> begin_transaction(sqlite3* db) {
  auto begun = execute(db, "BEGIN IMMEDIATE");
  if (!begun) return std::unexpected(begun.error());
  Transaction transaction;
  transaction.db = db;
  transaction.open = true;
  return transaction;
}

Status commit(Transaction& transaction) {
  auto done = execute(transaction.db, "COMMIT");
  if (!done) return done;
  // Cleared only after COMMIT worked; on failure the flag stays set and the destructor rolls back.
  transaction.open = false;
  return {};
}

}  // namespace orlune::service
