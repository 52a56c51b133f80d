#include "api/fetch.h"

#include "api/curl_handle.h"
#include "api/exchange_watch.h"
#include "base/text.h"

namespace orlune::api {

namespace {

struct Transfer {
  const OnChunk* on_chunk = nullptr;
  FetchHead head;
  bool skip_body = false;  // the caller declined the body
};

size_t on_body(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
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
  watch.on_head = [&](long status, std::optional<std::uint64_t> length) {
    transfer.head = FetchHead{status, length};
    if (!on_head(transfer.head)) transfer.skip_body = true;
    return true;
  };
  for (const std::string& header : request.headers)
    if (!append_header(headers, header))
      return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));

  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.headers_limit.count()));
  watch_exchange(h, watch, options);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(h);
  if (watch.timed_out)
    return std::unexpected(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
  if (code == CURLE_WRITE_ERROR && transfer.skip_body) return transfer.head;
  if (code != CURLE_OK)
    return std::unexpected(error_text[0] ? std::string(error_text)
                                         : std::string(curl_easy_strerror(code)));
  if (!watch.head_done) return std::unexpected("the server sent no response");
  return transfer.head;
}

std::string_view status_reason(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace orlune::api
