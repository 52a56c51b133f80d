#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "base/result.h"

namespace orlune::api {

// A GET whose body is handed over piece by piece as it arrives, for downloads that report
// progress. Headers are whole "Name: value" lines.
struct FetchRequest {
  std::string url;
  std::vector<std::string> headers;
};

// What the answer's head said.
struct FetchHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // only when the header is a plain decimal number
};

// Called with the head once, before any piece of the body; returning false ends the exchange
// without reading the body (the fetch then still succeeds with that head).
using OnHead = std::function<bool(const FetchHead&)>;
// Called for each piece of the body; returning false aborts the exchange with an error.
using OnChunk = std::function<bool(std::string_view piece)>;

// Fails with the HTTP client's description when the exchange did not complete, including a
// connection closed before the whole body arrived.
Result<FetchHead> fetch(const FetchRequest& request, const ClientOptions& options,
                        const OnHead& on_head, const OnChunk& on_chunk);

// The registered reason phrase of a status code ("Not Found"), or "" for a code without one.
std::string_view status_reason(long status);

}  // namespace orlune::api
