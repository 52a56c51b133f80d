#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "api/connection_cache.h"
#include "api/curl_handle.h"
#include "api/exchange_watch.h"
#include "base/text.h"

namespace orlune::api {

namespace {

struct Exchange {
  ExchangeWatch watch;
  std::string body;
};

// Streams one form part straight from the caller's buffers, piece after piece.
struct PartReader {
  std::vector<std::span<const std::uint8_t>> pieces;
  std::size_t size = 0;    // of all pieces
  std::size_t offset = 0;  // in the whole part
  std::size_t piece = 0;   // the piece holding `offset`
  std::size_t in_piece = 0;
};

size_t read_part(char* buffer, size_t size, size_t count, void* arg) {
  auto* reader = static_cast<PartReader*>(arg);
  const std::size_t wanted = size * count;
  std::size_t n = 0;
  while (n < wanted && reader->piece < reader->pieces.size()) {
    auto piece = reader->pieces[reader->piece];
    std::size_t take = std::min(wanted - n, piece.size() - reader->in_piece);
    std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(reader->in_piece), take, buffer + n);
    n += take;
    reader->in_piece += take;
    if (reader->in_piece == piece.size()) {
      ++reader->piece;
      reader->in_piece = 0;
    }
  }
  reader->offset += n;
  return n;
}

int seek_part(void* arg, curl_off_t offset, int origin) {
  auto* reader = static_cast<PartReader*>(arg);
  curl_off_t base = origin == SEEK_SET   ? 0
                    : origin == SEEK_CUR ? static_cast<curl_off_t>(reader->offset)
                                         : static_cast<curl_off_t>(reader->size);
  curl_off_t target = base + offset;
  if (target < 0 || target > static_cast<curl_off_t>(reader->size)) return CURL_SEEKFUNC_FAIL;
  reader->offset = static_cast<std::size_t>(target);
  std::size_t left = reader->offset;
  reader->piece = 0;
  while (reader->piece < reader->pieces.size() && left >= reader->pieces[reader->piece].size())
    left -= reader->pieces[reader->piece++].size();
  reader->in_piece = left;
  return CURL_SEEKFUNC_OK;
}

size_t on_body(char* data, size_t size, size_t count, void* arg) {
  auto* exchange = static_cast<Exchange*>(arg);
  try {
    exchange->body.append(data, size * count);
  } catch (...) {
    return 0;  // ends the transfer with a write error; no exception crosses libcurl
  }
  return size * count;
}

}  // namespace

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Escaped as a URL parser would escape them: a space or a non-ASCII byte never goes out raw,
  // and an escape already written passes unchanged.
  auto question = path.find('?');
  std::string url(base);
  url += '/';
  url += percent_encode(path.substr(0, question), PercentEncodeSet::Path);
  if (question != std::string_view::npos) {
    url += '?';
    url += percent_encode(path.substr(question + 1), PercentEncodeSet::SpecialQuery);
  }
  return url;
}

Result<HttpResponse> send_http(const HttpRequest& request, const ClientOptions& options) {
  // Checked here, before any connection: a control character would end the header early
  // and let the rest of the token write headers of its own.
  if (has_control_byte(request.token))
    return std::unexpected("the session token contains a control character and cannot be sent");
  auto url = parse_url(request.url);
  if (!url) return std::unexpected(std::move(url.error()));

  // Everything the handle points to is declared before it, so it outlives the handle.
  char error_text[CURL_ERROR_SIZE] = {};
  Exchange exchange;
  HeadersPtr headers;
  std::vector<PartReader> readers(request.form.size());  // fixed size: libcurl keeps pointers
  MimePtr mime;
  auto curl = new_exchange(url->get(), options.ca_file);
  if (!curl) return std::unexpected(std::move(curl.error()));
  CURL* h = curl->get();
  use_connection_cache(h);
  exchange.watch.on_header_line = note_header_line;
  bool ok = append_header(headers, "Authorization: Bearer " + request.token) &&
            append_header(headers, "Accept: */*") &&
            // Uploads go out at once instead of waiting for a "100 Continue" first.
            append_header(headers, "Expect:");

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // libcurl's own limits stay as a backstop behind the watch's per-phase check.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.headers_limit.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>((options.headers_limit + options.body_limit).count()));
  watch_exchange(h, exchange.watch, options);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);

  if (!request.form.empty()) {
    mime.reset(curl_mime_init(h));
    ok = ok && mime;
    for (std::size_t i = 0; ok && i < request.form.size(); ++i) {
      const FormPart& part = request.form[i];
      readers[i].pieces = part.pieces;
      for (auto piece : part.pieces) readers[i].size += piece.size();
      curl_mimepart* p = curl_mime_addpart(mime.get());
      ok = p && curl_mime_name(p, part.name.c_str()) == CURLE_OK &&
           curl_mime_data_cb(p, static_cast<curl_off_t>(readers[i].size), read_part, seek_part,
                             nullptr, &readers[i]) == CURLE_OK &&
           (part.filename.empty() || curl_mime_filename(p, part.filename.c_str()) == CURLE_OK) &&
           (part.type.empty() || curl_mime_type(p, part.type.c_str()) == CURLE_OK);
    }
    if (ok) curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.json_body) {
    ok = ok && append_header(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.json_body->size()));
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST") {
    // An empty POST: libcurl would otherwise label it as a form.
    ok = ok && append_header(headers, "Content-Type:");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!ok) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(h);
  if (exchange.watch.head_done && (code != CURLE_OK || exchange.watch.timed_out)) {
    // Past the headers only the body failed, a stall included: it counts as empty and the
    // status decides (a 200 then reads as a bad response, an error status keeps its code).
    exchange.body.clear();
  } else if (exchange.watch.timed_out) {
    return std::unexpected(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
  } else if (code != CURLE_OK) {
    return std::unexpected(error_text[0] ? std::string(error_text)
                                         : std::string(curl_easy_strerror(code)));
  }
  HttpResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = decode_utf8_lossy(exchange.body);
  return response;
}

}  // namespace orlune::api
