/*
 * Creates payments with short transfer codes and settles them when a transfer arrives. A payment
 * starts pending and ends either paid or expired. No timer drives the expiry: whichever lookup
 * first sees a pending payment past its time writes the change. Lookups by id and by code share
 * one helper, so both apply that rule. Settling credits the account and marks the payment in one
 * transaction.
 */
#include "core/payments.h"

#include <algorithm>
#include <cctype>

#include "core/pricing.h"
#include "core/random_text.h"
#include "core/sqlite.h"

namespace orlune::service {

namespace {

constexpr std::size_t kIdBytes = 12;
constexpr std::size_t kCodeLength = 8;
// Must stay upper case and free of spaces, because incoming codes are normalised to that form
// before the lookup.
constexpr std::string_view kCodePrefix = "OL";
constexpr int kCodeAttempts = 5;

// read_payment reads columns by position, so this list and the one in kByCode must keep the same
// order as its indexes.
constexpr const char* kById =
    "SELECT id, account_id, kind, amount_vnd, code, status, created_at, expires_at, paid_at "
    "FROM payments WHERE id = ?";
constexpr const char* kByCode =
    "SELECT id, account_id, kind, amount_vnd, code, status, created_at, expires_at, paid_at "
    "FROM payments WHERE code = ?";

std::int64_t unix_seconds(Seconds t) {
  return t.time_since_epoch().count();
}
Seconds from_unix(std::int64_t s) {
  return Seconds(std::chrono::seconds(s));
}

// Text that matches no known value falls back to a top-up, or to pending. The row's paid_at is
// null until the payment is settled, and then stays unset here.
Payment read_payment(sqlite3_stmt* row) {
  Payment p;
  p.id = column_text(row, 0);
  p.account_id = column_int(row, 1);
  p.kind = column_text(row, 2) == "subscription" ? PaymentKind::Subscription : PaymentKind::Topup;
  p.amount_vnd = column_int(row, 3);
  p.code = column_text(row, 4);
  const std::string status = column_text(row, 5);
  p.status = status == "paid"      ? PaymentStatus::Paid
             : status == "expired" ? PaymentStatus::Expired
                                   : PaymentStatus::Pending;
  p.created_at = from_unix(column_int(row, 6));
  p.expires_at = from_unix(column_int(row, 7));
  if (auto paid = column_optional_int(row, 8)) p.paid_at = from_unix(*paid);
  return p;
}

// The payment the query finds, expired on the way when its time has passed.
Result<std::optional<Payment>> find_where(sqlite3* db, const char* query_sql,
                                          std::string_view value, Seconds now) {
  auto query = prepare(db, query_sql, {value});
  if (!query) return std::unexpected(query.error());
  auto row = step(db, query->get());
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Payment>();
  Payment payment = read_payment(query->get());
  // The expiry second itself is already too late: a payment made at 12:00:00 is good at 12:14:59
  // and expired at 12:15:00. The status condition in the update keeps it from touching a row that
  // is no longer pending.
  if (payment.status == PaymentStatus::Pending && now >= payment.expires_at) {
    // Once seen expired it stays expired, whatever the clock does later.
    auto expired =
        execute(db, "UPDATE payments SET status = 'expired' WHERE id = ? AND status = 'pending'",
                {std::string_view(payment.id)});
    if (!expired) return std::unexpected(expired.error());
    payment.status = PaymentStatus::Expired;
  }
  return std::optional<Payment>(std::move(payment));
}

// Lets a code match however it was typed: " ol 7k2m" becomes "OL7K2M". The casts matter because
// the character functions are undefined for negative values, which a plain char can hold.
std::string normalised_code(std::string_view code) {
  std::string out;
  for (char c : code)
    if (!std::isspace(static_cast<unsigned char>(c)))
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

}  // namespace

// These words are also what the kind column stores, and read_payment compares against them.
std::string_view to_text(PaymentKind kind) {
  return kind == PaymentKind::Subscription ? "subscription" : "topup";
}

std::string_view to_text(PaymentStatus status) {
  switch (status) {
    case PaymentStatus::Paid:
      return "paid";
    case PaymentStatus::Expired:
      return "expired";
    case PaymentStatus::Pending:
      break;
  }
  return "pending";
}

Result<Payment> create_payment(sqlite3* db, std::int64_t account_id, PaymentKind kind,
                               std::int64_t amount_vnd, Seconds now) {
  Payment payment;
  payment.account_id = account_id;
  payment.kind = kind;
  // A subscription ignores the amount passed in and takes the fixed price.
  payment.amount_vnd = kind == PaymentKind::Subscription ? kSubscriptionVndPerMonth : amount_vnd;
  payment.created_at = now;
  payment.expires_at = now + kPaymentLifetime;
  auto id = random_hex(kIdBytes);
  if (!id) return std::unexpected(id.error());
  payment.id = "pay_" + *id;
  // Codes are short for the user's sake, so a clash with an old one is possible: draw again.
  for (int attempt = 0; attempt < kCodeAttempts; ++attempt) {
    auto code = random_code(kCodeLength);
    if (!code) return std::unexpected(code.error());
    payment.code = std::string(kCodePrefix) + *code;
    auto taken =
        prepare(db, "SELECT 1 FROM payments WHERE code = ?", {std::string_view(payment.code)});
    if (!taken) return std::unexpected(taken.error());
    auto row = step(db, taken->get());
    if (!row) return std::unexpected(row.error());
    // No row means the code is free. The check covers paid and expired payments as well, so an old
    // code still identifies a single payment.
    if (!*row) break;
    // An empty code after the loop is the sign that all five draws clashed.
    payment.code.clear();
  }
  if (payment.code.empty()) return std::unexpected("no free transfer code");
  auto stored = execute(
      db,
      "INSERT INTO payments (id, account_id, kind, amount_vnd, code, status, "
      "created_at, expires_at) VALUES (?, ?, ?, ?, ?, 'pending', ?, ?)",
      {std::string_view(payment.id), account_id, to_text(kind), payment.amount_vnd,
       std::string_view(payment.code), unix_seconds(now), unix_seconds(payment.expires_at)});
  if (!stored) return std::unexpected(stored.error());
  return payment;
}

// Although a lookup, this may write the expiry, so it needs a writable connection.
Result<std::optional<Payment>> find_payment(sqlite3* db, std::string_view id, Seconds now) {
  return find_where(db, kById, id, now);
}

Result<Payment> pay_by_code(sqlite3* db, std::string_view code, Seconds now) {
  const std::string wanted = normalised_code(code);
  auto transaction = begin_transaction(db);
  if (!transaction) return std::unexpected(transaction.error());
  // Looked up inside the transaction, so the status checked is the one acted on. A repeated call
  // finds the payment paid and credits nothing.
  auto found = find_where(db, kByCode, wanted, now);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected("no payment has the code " + wanted);
  Payment payment = std::move(**found);
  if (payment.status == PaymentStatus::Expired) {
    // Keep the expiry written above even though the payment itself is refused.
    if (auto done = commit(*transaction); !done) return std::unexpected(done.error());
    return std::unexpected("payment " + wanted + " expired at " + iso_utc(payment.expires_at));
  }
  if (payment.status == PaymentStatus::Paid)
    return std::unexpected("payment " + wanted + " is already paid");

  Status credited;
  if (payment.kind == PaymentKind::Topup) {
    credited = execute(db, "UPDATE accounts SET wallet_vnd = wallet_vnd + ? WHERE id = ?",
                       {payment.amount_vnd, payment.account_id});
  } else {
    // A running subscription is extended from its end, a lapsed one starts now.
    const std::int64_t period = std::int64_t{kSubscriptionDays} * 86400;
    // SQLite's two-argument max gives null if either side is null, hence the coalesce for accounts
    // that never subscribed. The period is 30 × 86400 = 2592000 seconds: at time 1000000, an end
    // of 1500000 moves to 4092000, while a null or past end gives 3592000.
    credited = execute(db,
                       "UPDATE accounts SET subscription_until = "
                       "max(coalesce(subscription_until, 0), ?) + ? WHERE id = ?",
                       {unix_seconds(now), period, payment.account_id});
  }
  if (!credited) return std::unexpected(credited.error());
  // Shares the transaction with the credit, so neither can be kept without the other.
  auto marked = execute(db, "UPDATE payments SET status = 'paid', paid_at = ? WHERE id = ?",
                        {unix_seconds(now), std::string_view(payment.id)});
  if (!marked) return std::unexpected(marked.error());
  if (auto done = commit(*transaction); !done) return std::unexpected(done.error());
  payment.status = PaymentStatus::Paid;
  payment.paid_at = now;
  return payment;
}

}  // namespace orlune::service
