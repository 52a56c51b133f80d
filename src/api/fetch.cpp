#include "api/fetch.h"

#include <charconv>

#include "api/curl_handle.h"
#include "base/text.h"

namespace orlune::api {

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  const ClientOptions* options = nullptr;
  const OnHead* on_head = nullptr;
  const OnChunk* on_chunk = nullptr;
  CURL* curl = nullptr;
  Clock::time_point started;
  Clock::time_point head_at;
  FetchHead head;
  std::optional<std::uint64_t> pending_length;  // of the response being read (1xx ones too)
  bool head_done = false;
  bool skip_body = false;  // the caller declined the body
  bool timed_out = false;
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Digits only: "+5", "5 5", "0x10" and an overflow are not a length.
std::optional<std::uint64_t> parse_length(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->pending_length.reset();  // a new response begins (after a 1xx or a redirect)
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !t->head_done) {
      t->head_done = true;
      t->head_at = Clock::now();
      t->head = FetchHead{status, t->pending_length};
      try {
        if (!(*t->on_head)(t->head)) t->skip_body = true;
      } catch (...) {
        return 0;
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    if (equals_ignoring_case(line.substr(0, colon), "content-length"))
      t->pending_length = parse_length(trim(line.substr(colon + 1)));
  }
  return size * count;
}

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

int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(arg);
  auto now = Clock::now();
  bool late = t->head_done ? now - t->head_at > t->options->body_limit
                           : now - t->started > t->options->headers_limit;
  if (late) t->timed_out = true;
  return late ? 1 : 0;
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
  HeadersPtr headers;
  auto curl = new_exchange(url->get(), options.ca_file);
  if (!curl) return std::unexpected(std::move(curl.error()));
  CURL* h = curl->get();
  transfer.options = &options;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  transfer.curl = h;
  transfer.started = Clock::now();
  for (const std::string& header : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (!grown) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    (void)headers.release();
    headers.reset(grown);
  }

  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.headers_limit.count()));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(h);
  if (transfer.timed_out)
    return std::unexpected(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
  if (code == CURLE_WRITE_ERROR && transfer.skip_body) return transfer.head;
  if (code != CURLE_OK)
    return std::unexpected(error_text[0] ? std::string(error_text)
                                         : std::string(curl_easy_strerror(code)));
  if (!transfer.head_done) return std::unexpected("the server sent no response");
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
