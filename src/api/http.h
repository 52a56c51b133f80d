#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune::api {

// Limits and trust of one exchange. The program always uses the defaults; tests shorten the
// limits and trust their own throwaway certificate.
struct ClientOptions {
  // From the start of the request until the response headers, the upload included.
  std::chrono::milliseconds headers_limit = std::chrono::seconds(30);
  // From the response headers until the end of the body.
  std::chrono::milliseconds body_limit = std::chrono::seconds(30);
  // When set, the only certificates trusted; otherwise the system's CA store.
  std::string ca_file;
};

// One part of a multipart/form-data body: the pieces in order, streamed from the caller's
// buffers, which must outlive the exchange.
struct FormPart {
  std::string name;
  std::string filename;  // empty: no file name
  std::string type;      // empty: no Content-Type header
  std::vector<std::span<const std::uint8_t>> pieces;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", …
  std::string url;
  std::string token;                     // sent as "Authorization: Bearer <token>"
  std::optional<std::string> json_body;  // sent with "Content-Type: application/json"
  std::vector<FormPart> form;            // a multipart body when not empty
};

struct HttpResponse {
  long status = 0;
  std::string body;  // decoded as UTF-8; empty when reading the body failed
};

// The base with every trailing "/" removed, one "/", and the path with every leading "/"
// removed.
std::string join_url(std::string_view base, std::string_view path);

// Sends one request, on a connection left open by an earlier call or a warm-up when the
// connection cache holds one, and waits for the whole answer. Fails with the
// HTTP client's description when nothing usable came back (no connection, TLS, a time limit,
// a bad URL); a failure while reading the body leaves the body empty instead.
Result<HttpResponse> send_http(const HttpRequest& request, const ClientOptions& options);

}  // namespace orlune::api
