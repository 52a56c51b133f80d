#pragma once

#include <cstdint>

namespace orlune::service {

// The prices the page shows (ui/src/lib/pricing.ts); the page's length check assumes them.
inline constexpr double kFreeSecondsPerMonth = 600;
inline constexpr std::int64_t kPaygVndPerHour = 2999;
inline constexpr std::int64_t kSubscriptionVndPerMonth = 49999;
inline constexpr int kSubscriptionDays = 30;

// Wallet top-ups the service takes; the page offers 20 000 to 200 000.
inline constexpr std::int64_t kMinTopupVnd = 1000;
inline constexpr std::int64_t kMaxTopupVnd = 100'000'000;

// What one recording costs an account in its present state.
struct Quote {
  double free_seconds = 0;  // taken from this month's free seconds
  double paid_seconds = 0;  // paid from the wallet
  std::int64_t charged_vnd = 0;
  bool affordable = true;  // false: the wallet cannot cover the paid seconds; nothing is taken
  friend bool operator==(const Quote&, const Quote&) = default;
};

// Free seconds first, then the wallet; nothing at all with a running subscription.
Quote quote_recording(double seconds, double free_left, std::int64_t wallet_vnd, bool subscribed);

// The price of paid seconds, rounded to the nearest dong. Rounding to the nearest keeps the
// page's allowance (free + floor(wallet / price per second)) always affordable.
std::int64_t vnd_for_seconds(double seconds);

}  // namespace orlune::service
