/*
 * Runs a blocking GET that hands the body to the caller piece by piece, and looks up reason
 * phrases for status codes. The watch's header callback stores the head in a Transfer and asks the
 * caller whether the body is wanted; the body callback then reads that answer. Since refusing a
 * body and failing both end in a libcurl error, the order of the checks after the transfer decides
 * what the caller gets.
 */
#include "api/fetch.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "api/curl_handle.h"
#include "api/exchange_watch.h"
#include "base/text.h"

namespace orlune::api {

namespace {

// Shared by the head callback, which fills it, and on_body, which reads it. `on_chunk` points at
// the caller's function, which must last until the transfer ends.
struct Transfer {
  const OnChunk* on_chunk = nullptr;
  FetchHead head;
  bool skip_body = false;  // the caller declined the body
};

size_t on_body(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  // Returning 0 for a piece makes libcurl stop with CURLE_WRITE_ERROR; fetch turns that into
  // success only when `skip_body` is set.
  if (t->skip_body) return 0;
  try {
    if (!(*t->on_chunk)(std::string_view(data, size * count))) return 0;
  } catch (...) {
    return 0;  // no exception crosses libcurl
  }
  return size * count;
}

}  // namespace

Result<FetchHead> fetch(const FetchRequest& request, const ClientOptions& options,
                        const OnHead& on_head, const OnChunk& on_chunk) {
  // A line break inside a header would end it early and let the remainder pass as another header,
  // so this is refused before any connection is made.
  for (const std::string& header : request.headers)
    if (has_control_byte(header))
      return std::unexpected("a request header contains a control character");
  auto url = parse_url(request.url);
  if (!url) return std::unexpected(std::move(url.error()));

  // Everything the handle points to is declared before it, so it outlives the handle.
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  ExchangeWatch watch;
  HeadersPtr headers;
  auto curl = new_exchange(url->get(), options.ca_file);
  if (!curl) return std::unexpected(std::move(curl.error()));
  CURL* h = curl->get();
  transfer.on_chunk = &on_chunk;
  // Returns true even when the caller declines, so the exchange goes on to on_body, which stops
  // it. An exception from `on_head` leaves `skip_body` false, and the fetch fails.
  watch.on_head = [&](long status, std::optional<std::uint64_t> length) {
    transfer.head = FetchHead{status, length};
    if (!on_head(transfer.head)) transfer.skip_body = true;
    return true;
  };
  for (const std::string& header : request.headers)
    if (!append_header(headers, header))
      return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));

  // The first address may be http or https, but a redirect may lead only to https.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.headers_limit.count()));
  // The body limit covers the whole download, so even a steady transfer is cut off once it has run
  // longer than `options.body_limit`.
  watch_exchange(h, watch, options);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // libcurl keeps the pointer and does not copy the list, so `headers` must live until the
  // transfer is over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(h);
  // Checked before `code`, which would only say that a callback aborted the transfer.
  if (watch.timed_out)
    return std::unexpected(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
  // A declined body of 1000 bytes ends here at its first piece. A declined empty body never
  // reaches on_body, so it ends with CURLE_OK and returns the same head at the bottom.
  if (code == CURLE_WRITE_ERROR && transfer.skip_body) return transfer.head;
  if (code != CURLE_OK)
    return std::unexpected(error_text[0] ? std::string(error_text)
                                         : std::string(curl_easy_strerror(code)));
  if (!watch.head_done) return std::unexpected("the server sent no response");
  return transfer.head;
}

// The returned view points at a string literal, so it stays valid for the life of the program.
std::string_view status_reason(long status) {
  // The IANA registry of status codes, sorted by code.
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The binary search needs the table in ascending order; a new code put out of place could hide
  // itself or others. For 418 it lands on 421, the codes differ and the result is empty; for 600
  // it reaches the end, which is tested before the entry is read.
  auto it = std::lower_bound(std::begin(kReasons), std::end(kReasons), status,
                             [](const auto& entry, long code) { return entry.first < code; });
  return it != std::end(kReasons) && it->first == status ? it->second : std::string_view();
}

}  // namespace orlune::api
