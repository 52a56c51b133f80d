#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/pricing.h"
#include "core/time_text.h"

namespace orlune::service {

// An account as the client sees it at one moment.
struct Account {
  std::int64_t id = 0;
  std::string user_id;
  std::string email;
  std::string name;
  double free_remaining_seconds = 0;  // this calendar month's
  std::int64_t wallet_vnd = 0;
  std::optional<Seconds> subscription_until;  // set only while the subscription runs
  friend bool operator==(const Account&, const Account&) = default;
};

// The one account of this machine's user: created at the first sign-in, and every sign-in
// issues a new token for it. The token is returned once and kept only as a hash.
Result<std::string> sign_in_local_user(sqlite3* db, Seconds now);

// The account a token belongs to; none for an unknown token.
Result<std::optional<std::int64_t>> account_for_token(sqlite3* db, std::string_view token);

Result<Account> load_account(sqlite3* db, std::int64_t account_id, Seconds now);

struct Charge {
  Quote quote;      // when not affordable, nothing was taken
  Account account;  // after the charge
  friend bool operator==(const Charge&, const Charge&) = default;
};

// Takes the price of a recording of `seconds` from the account in one transaction and
// records it.
Result<Charge> charge_recording(sqlite3* db, std::int64_t account_id, double seconds, Seconds now);

}  // namespace orlune::service
