#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace orlune::service {

struct SqliteDeleter {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, SqliteDeleter>;
using Statement = std::unique_ptr<sqlite3_stmt, SqliteDeleter>;

// A value bound to a "?" of a statement, in order.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string_view>;

// Opens (creating) the database file; waits up to a few seconds for another process's lock.
Result<Database> open_database(const std::filesystem::path& file);

// A prepared statement with its parameters bound.
Result<Statement> prepare(sqlite3* db, std::string_view sql,
                          std::initializer_list<SqlValue> params = {});

// The next row: true when one is there, false at the end.
Result<bool> step(sqlite3* db, sqlite3_stmt* statement);

// Runs a statement that returns no rows.
Status execute(sqlite3* db, std::string_view sql, std::initializer_list<SqlValue> params = {});

std::int64_t column_int(sqlite3_stmt* statement, int column);
double column_double(sqlite3_stmt* statement, int column);
std::string column_text(sqlite3_stmt* statement, int column);
std::optional<std::int64_t> column_optional_int(sqlite3_stmt* statement, int column);

// BEGIN IMMEDIATE on creation (the write lock at once, so a read-modify-write never loses a
// race with the other process); rolled back unless committed.
struct Transaction {
  sqlite3* db = nullptr;
  bool open = false;

  Transaction() = default;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&& other) noexcept : db(other.db), open(other.open) { other.open = false; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
};

Result<Transaction> begin_transaction(sqlite3* db);
Status commit(Transaction& transaction);

}  // namespace orlune::service
