#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/curl_handle.h"
#include "api/http.h"

namespace orlune::api {

// What the client's exchanges share while libcurl runs them: where the final response's head
// ends, its Content-Length, and the two phases' limits (until the head, then until the body
// ends), which libcurl's single overall timeout cannot express.
struct ExchangeWatch {
  using Clock = std::chrono::steady_clock;

  const ClientOptions* options = nullptr;
  CURL* curl = nullptr;
  Clock::time_point started;
  Clock::time_point head_at;
  bool head_done = false;
  bool timed_out = false;
  // Of the response being read (1xx ones and redirects too); only a plain decimal number.
  std::optional<std::uint64_t> pending_length;
  // Called once, when the head of the final (non-1xx) response is complete, with its status and
  // length; returning false or throwing aborts the exchange with a write error.
  std::function<bool(long status, std::optional<std::uint64_t> length)> on_head;
  // Sees every header line as it arrives (the client reads the service's keep-alive from it).
  void (*on_header_line)(std::string_view line) = nullptr;
};

// Points the handle's header and progress callbacks at `watch`, which must outlive the
// exchange, and starts its clock.
void watch_exchange(CURL* handle, ExchangeWatch& watch, const ClientOptions& options);

// Appends one header line; false when libcurl is out of memory.
bool append_header(HeadersPtr& list, const std::string& header);

}  // namespace orlune::api
