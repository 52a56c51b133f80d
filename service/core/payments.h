#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/time_text.h"

namespace orlune::service {

enum class PaymentKind { Topup, Subscription };
enum class PaymentStatus { Pending, Paid, Expired };

// How long a transfer code stays valid.
inline constexpr std::chrono::minutes kPaymentLifetime{15};

std::string_view to_text(PaymentKind kind);
std::string_view to_text(PaymentStatus status);

struct Payment {
  std::string id;  // unguessable: it is also the address of the payment's QR image
  std::int64_t account_id = 0;
  PaymentKind kind = PaymentKind::Topup;
  std::int64_t amount_vnd = 0;
  std::string code;  // the reference the transfer quotes
  PaymentStatus status = PaymentStatus::Pending;
  Seconds created_at;
  Seconds expires_at;
  std::optional<Seconds> paid_at;
  friend bool operator==(const Payment&, const Payment&) = default;
};

// A pending payment: a wallet top-up of `amount_vnd`, or a subscription at its price.
Result<Payment> create_payment(sqlite3* db, std::int64_t account_id, PaymentKind kind,
                               std::int64_t amount_vnd, Seconds now);

// The payment as of `now` (a pending one past its time is expired from then on); none when
// there is no such id.
Result<std::optional<Payment>> find_payment(sqlite3* db, std::string_view id, Seconds now);

// The transfer with this code has arrived: the wallet is credited, or the subscription runs
// for another period from its end (or from now). Fails for an unknown, expired or already
// paid code.
Result<Payment> pay_by_code(sqlite3* db, std::string_view code, Seconds now);

}  // namespace orlune::service
