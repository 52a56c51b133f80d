#include "core/store.h"

#include <system_error>

namespace orlune::service {

namespace {

// Version 1 of the tables. A later version adds its steps after this one.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL,
  name TEXT NOT NULL,
  free_month TEXT NOT NULL,
  free_used_seconds REAL NOT NULL DEFAULT 0,
  wallet_vnd INTEGER NOT NULL DEFAULT 0 CHECK (wallet_vnd >= 0),
  subscription_until INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE tokens (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  created_at INTEGER NOT NULL
);
CREATE TABLE payments (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  kind TEXT NOT NULL CHECK (kind IN ('topup', 'subscription')),
  amount_vnd INTEGER NOT NULL CHECK (amount_vnd > 0),
  code TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL CHECK (status IN ('pending', 'paid', 'expired')),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  paid_at INTEGER
);
CREATE TABLE recordings (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  at INTEGER NOT NULL,
  seconds REAL NOT NULL,
  free_seconds REAL NOT NULL,
  charged_vnd INTEGER NOT NULL
);
PRAGMA user_version = 1;
)sql";

// SQLite keeps user_version in the file's header, and it is 0 in a new database, which is how
// `migrate` recognises one without tables.
Result<std::int64_t> schema_version(sqlite3* db) {
  auto statement = prepare(db, "PRAGMA user_version");
  if (!statement) return std::unexpected(statement.error());
  auto row = step(db, statement->get());
  if (!row) return std::unexpected(row.error());
  return *row ? column_int(statement->get(), 0) : 0;
}

Status migrate(sqlite3* db) {
  // The write lock comes before the version is read. If two processes start on a new file, the
  // second waits, then reads version 1 and skips the table creation.
  auto transaction = begin_transaction(db);
  if (!transaction) return std::unexpected(transaction.error());
  auto version = schema_version(db);
  if (!version) return std::unexpected(version.error());
  // Refuses rather than run against tables this code does not know; returning here rolls the
  // transaction back.
  if (*version > 1)
    return std::unexpected("database was written by a newer orlune-service (schema " +
                           std::to_string(*version) + ")");
  if (*version == 0) {
    char* message = nullptr;
    // sqlite3_exec runs the whole script, whereas `prepare` would compile only its first
    // statement. The script sets user_version inside the same transaction, so the tables and the
    // version number take effect together or not at all.
    if (sqlite3_exec(db, kSchemaV1, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = std::string("database error: ") + (message ? message : "");
      // SQLite allocated the message, so it is freed with sqlite3_free, after its text was copied.
      sqlite3_free(message);
      return std::unexpected(text);
    }
  }
  return commit(*transaction);
}

}  // namespace

Result<Database> open_store(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected("cannot create " + data_dir.string() + ": " + ec.message());
  const auto file = data_dir / kDatabaseFile;
  auto db = open_database(file);
  if (!db) return std::unexpected("cannot open " + file.string() + ": " + db.error());
  // Both must run before `migrate`: SQLite ignores a foreign_keys change inside a transaction and
  // cannot switch to WAL there. foreign_keys holds per connection, so it is set at each opening.
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON"}) {
    auto done = execute(db->get(), pragma);
    if (!done) return std::unexpected("cannot open " + file.string() + ": " + done.error());
  }
  if (auto migrated = migrate(db->get()); !migrated)
    return std::unexpected("cannot open " + file.string() + ": " + migrated.error());
  return db;
}

}  // namespace orlune::service
