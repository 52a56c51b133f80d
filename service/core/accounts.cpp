/*
 * Signs the machine's user in, resolves tokens to an account, and charges recordings against that
 * account. Signing in stores a token's hash, and a later lookup hashes the presented token the
 * same way to find the account id. That id is what loading and charging take. Month rollover and
 * subscription lapse are worked out when an account is loaded, so charging builds on the loaded
 * values and not on the raw columns. Sign-in and charging each write inside one transaction.
 */
#include "core/accounts.h"

#include <algorithm>

#include "core/random_text.h"
#include "core/sqlite.h"

namespace orlune::service {

namespace {

// The conflict key of the accounts insert: since it is fixed, every sign-in lands on the same row.
constexpr std::string_view kLocalUserId = "local";
constexpr std::string_view kLocalEmail = "local@localhost";
constexpr std::string_view kLocalName = "Người dùng cục bộ";
constexpr std::size_t kTokenBytes = 32;

std::int64_t unix_seconds(Seconds t) {
  return t.time_since_epoch().count();
}

// Works for first and later sign-ins alike. On a conflict the insert does nothing and leaves the
// existing row as it is, so the id is read back with a query.
Result<std::int64_t> ensure_local_account(sqlite3* db, Seconds now) {
  auto inserted = execute(db,
                          "INSERT INTO accounts (user_id, email, name, free_month, created_at) "
                          "VALUES (?, ?, ?, ?, ?) ON CONFLICT (user_id) DO NOTHING",
                          {kLocalUserId, kLocalEmail, kLocalName,
                           std::string_view(local_month(now)), unix_seconds(now)});
  if (!inserted) return std::unexpected(inserted.error());
  auto query = prepare(db, "SELECT id FROM accounts WHERE user_id = ?", {kLocalUserId});
  if (!query) return std::unexpected(query.error());
  auto row = step(db, query->get());
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected("database error: the local account vanished");
  return column_int(query->get(), 0);
}

}  // namespace

// Only adds a token row, so tokens from earlier sign-ins keep working. The commit comes before the
// return, so a caller is not handed a token whose hash failed to be stored.
Result<std::string> sign_in_local_user(sqlite3* db, Seconds now) {
  auto transaction = begin_transaction(db);
  if (!transaction) return std::unexpected(transaction.error());
  auto id = ensure_local_account(db, now);
  if (!id) return std::unexpected(id.error());
  auto token = random_hex(kTokenBytes);
  if (!token) return std::unexpected(token.error());
  const std::string hash = sha256_hex(*token);
  auto stored =
      execute(db, "INSERT INTO tokens (token_hash, account_id, created_at) VALUES (?, ?, ?)",
              {std::string_view(hash), *id, unix_seconds(now)});
  if (!stored) return std::unexpected(stored.error());
  if (auto done = commit(*transaction); !done) return std::unexpected(done.error());
  return token;
}

Result<std::optional<std::int64_t>> account_for_token(sqlite3* db, std::string_view token) {
  const std::string hash = sha256_hex(token);
  auto query =
      prepare(db, "SELECT account_id FROM tokens WHERE token_hash = ?", {std::string_view(hash)});
  if (!query) return std::unexpected(query.error());
  auto row = step(db, query->get());
  if (!row) return std::unexpected(row.error());
  // An unknown token is a successful, empty result, which lets the caller tell it from a database
  // error.
  if (!*row) return std::optional<std::int64_t>();
  return column_int(query->get(), 0);
}

// Reads without writing: a stale month stays in the row until the next charge. With 450 seconds
// used this month, 150 remain; once the month changes, the same row yields 600.
Result<Account> load_account(sqlite3* db, std::int64_t account_id, Seconds now) {
  auto query = prepare(db,
                       "SELECT user_id, email, name, free_month, free_used_seconds, wallet_vnd, "
                       "subscription_until FROM accounts WHERE id = ?",
                       {account_id});
  if (!query) return std::unexpected(query.error());
  sqlite3_stmt* row = query->get();
  auto found = step(db, row);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected("no such account");
  Account account;
  account.id = account_id;
  account.user_id = column_text(row, 0);
  account.email = column_text(row, 1);
  account.name = column_text(row, 2);
  // Seconds used in an earlier month do not count: the allowance starts afresh.
  const double used = column_text(row, 3) == local_month(now) ? column_double(row, 4) : 0.0;
  account.free_remaining_seconds = std::max(0.0, kFreeSecondsPerMonth - used);
  account.wallet_vnd = column_int(row, 5);
  // An end equal to `now` already counts as lapsed. A lapsed end is left unset, which
  // charge_recording takes as not subscribed.
  if (auto until = column_optional_int(row, 6); until && *until > unix_seconds(now))
    account.subscription_until = Seconds(std::chrono::seconds(*until));
  return account;
}

Result<Charge> charge_recording(sqlite3* db, std::int64_t account_id, double seconds, Seconds now) {
  auto transaction = begin_transaction(db);
  if (!transaction) return std::unexpected(transaction.error());
  auto before = load_account(db, account_id, now);
  if (!before) return std::unexpected(before.error());
  Charge charge;
  charge.quote = quote_recording(seconds, before->free_remaining_seconds, before->wallet_vnd,
                                 before->subscription_until.has_value());
  // A refusal is a successful result with `affordable` false. It returns before any write, so the
  // recording is not logged either.
  if (!charge.quote.affordable) {
    charge.account = *before;
    return charge;
  }
  // Derived from the remaining seconds so that load_account's month reset carries over: in a new
  // month 600 remain and this is 0. With 150 left, a 200-second recording has 450 used, takes 150
  // free, and pays 50 seconds at 42 dong.
  const double used = kFreeSecondsPerMonth - before->free_remaining_seconds;
  // The month and the used seconds must be written together, since load_account ignores the
  // seconds when the month differs.
  auto updated = execute(db,
                         "UPDATE accounts SET free_month = ?, free_used_seconds = ?, "
                         "wallet_vnd = wallet_vnd - ? WHERE id = ?",
                         {std::string_view(local_month(now)), used + charge.quote.free_seconds,
                          charge.quote.charged_vnd, account_id});
  if (!updated) return std::unexpected(updated.error());
  // Subscribed recordings are logged too, with no free seconds and no charge.
  auto logged = execute(db,
                        "INSERT INTO recordings (account_id, at, seconds, free_seconds, "
                        "charged_vnd) VALUES (?, ?, ?, ?, ?)",
                        {account_id, unix_seconds(now), seconds, charge.quote.free_seconds,
                         charge.quote.charged_vnd});
  if (!logged) return std::unexpected(logged.error());
  auto after = load_account(db, account_id, now);
  if (!after) return std::unexpected(after.error());
  if (auto done = commit(*transaction); !done) return std::unexpected(done.error());
  charge.account = *after;
  return charge;
}

}  // namespace orlune::service
