#pragma once

#include <chrono>
#include <string>

namespace orlune::service {

using Seconds = std::chrono::sys_seconds;

// ISO 8601 in UTC ("2025-01-05T03:04:05Z"), which the page's date parsing reads.
std::string iso_utc(Seconds t);

// The calendar month in the machine's time zone ("2025-01"): free seconds reset when it changes.
std::string local_month(Seconds t);

}  // namespace orlune::service
