/*
 * Formats a point in time as text, in UTC or in the machine's time zone.
 */
#include "core/time_text.h"

#include <ctime>

namespace orlune::service {

namespace {

std::string format(const std::tm& tm, const char* pattern) {
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, pattern, &tm);
  return std::string(text, n);
}

}  // namespace

std::string iso_utc(Seconds t) {
  const std::time_t raw = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&raw, &tm);
  return format(tm, "%Y-%m-%dT%H:%M:%SZ");
}

std::string local_month(Seconds t) {
  const std::time_t raw = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  // With a local zone of UTC+7, 2025-01-31 18:00 UTC already gives "2025-02".
  localtime_r(&raw, &tm);
  return format(tm, "%Y-%m");
}

}  // namespace orlune::service
