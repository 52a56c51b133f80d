/*
 * Prices a recording from its length, the free seconds left, the wallet and the subscription,
 * without touching the database.
 */
#include "core/pricing.h"

#include <algorithm>
#include <cmath>

namespace orlune::service {

std::int64_t vnd_for_seconds(double seconds) {
  // Written as a negation so that NaN also costs nothing.
  if (!(seconds > 0)) return 0;
  return std::llround(seconds * static_cast<double>(kPaygVndPerHour) / 3600.0);
}

Quote quote_recording(double seconds, double free_left, std::int64_t wallet_vnd, bool subscribed) {
  Quote quote;
  if (subscribed || !(seconds > 0)) return quote;
  quote.free_seconds = std::clamp(free_left, 0.0, seconds);
  quote.paid_seconds = seconds - quote.free_seconds;
  quote.charged_vnd = vnd_for_seconds(quote.paid_seconds);
  // A negative wallet counts as empty, so a recording priced at zero stays affordable.
  quote.affordable = quote.charged_vnd <= std::max<std::int64_t>(wallet_vnd, 0);
  return quote;
}

}  // namespace orlune::service
