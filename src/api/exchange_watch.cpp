/*
 * Follows a running exchange through two libcurl callbacks that share one ExchangeWatch. The
 * header callback collects the length and marks the moment a response head is complete; the
 * progress callback reads that mark to choose which time limit applies. Both stop the exchange
 * through their return value, so the caller looks at the watch's flags after the transfer to learn
 * why it ended.
 */
#include "api/exchange_watch.h"

#include <charconv>
#include <string_view>

namespace orlune::api {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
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
  // A header line still carries its line ending here: " 42\r\n" becomes "42", which parse_length
  // would otherwise reject.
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
  auto* w = static_cast<ExchangeWatch*>(arg);
  std::string_view line(data, size * count);
  if (w->on_header_line) w->on_header_line(line);
  if (line.starts_with("HTTP/")) {
    w->pending_length.reset();  // a new response begins (after a 1xx or a redirect)
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(w->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !w->head_done) {  // an interim 1xx answer is not the response yet
      w->head_done = true;
      w->head_at = ExchangeWatch::Clock::now();
      try {
        if (w->on_head && !w->on_head(status, w->pending_length)) return 0;
      } catch (...) {
        return 0;  // no exception crosses libcurl
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    if (equals_ignoring_case(line.substr(0, colon), "content-length"))
      w->pending_length = parse_length(trim(line.substr(colon + 1)));
  }
  // Any other count than the one received makes libcurl abort with a write error.
  return size * count;
}

// Called by libcurl at least once a second, whatever the traffic.
int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* w = static_cast<ExchangeWatch*>(arg);
  auto now = ExchangeWatch::Clock::now();
  // Each phase has its own clock: with limits of 30 s each, a head that arrives after 20 s leaves
  // the body until 50 s.
  bool late = w->head_done ? now - w->head_at > w->options->body_limit
                           : now - w->started > w->options->headers_limit;
  // libcurl reports the abort as one by callback, so this flag is what tells callers that it was a
  // time limit.
  if (late) w->timed_out = true;
  return late ? 1 : 0;
}

}  // namespace

void watch_exchange(CURL* handle, ExchangeWatch& watch, const ClientOptions& options) {
  // Both `options` and `watch` are kept by pointer. The flags of an earlier exchange are not
  // cleared here, so each exchange needs a new watch.
  watch.options = &options;
  watch.curl = handle;
  watch.started = ExchangeWatch::Clock::now();
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &watch);
}

bool append_header(HeadersPtr& list, const std::string& header) {
  // The result is the head of the whole list, old nodes included, so the old pointer is released,
  // not freed, before the new one is stored. On failure `list` still owns what it had.
  curl_slist* grown = curl_slist_append(list.get(), header.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

}  // namespace orlune::api
