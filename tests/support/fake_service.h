#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlune::test {

// One request as the fake service received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as in the request line, query included
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;                                          // the raw bytes

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// One part of a multipart/form-data body, as it was on the wire.
struct ReceivedPart {
  std::vector<std::string> header_lines;  // e.g. `Content-Disposition: form-data; name="x"`
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

// Splits a multipart/form-data request along the boundary its Content-Type names; none when
// the body is not well-formed multipart.
std::optional<std::vector<ReceivedPart>> split_multipart(const RecordedRequest& request);

// An answer a test scripts for one path.
struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // empty: no Content-Type
  // Waits this long before reading the request's body and answering.
  std::chrono::milliseconds delay{0};
  // When set: sends the headers and this many bytes of the body, pauses for `pause`, then
  // sends the rest, or closes the connection instead when `cut` is set.
  std::optional<std::size_t> pause_after;
  std::chrono::milliseconds pause{0};
  bool cut = false;
};

// A reply with this status, body and type, answered at once.
FakeReply canned_reply(int status, std::string body, std::string content_type = "application/json");

struct FakeServiceOptions {
  // Both set: serve HTTPS with this certificate and key.
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  // Keep every request for requests(); off for long runs of large uploads.
  bool keep_requests = true;
  // Called for every request before it is answered (from the server's threads).
  std::function<void(const RecordedRequest&)> on_request;
  // 0: an ephemeral port; otherwise this one (to stand in for a service that restarted).
  int port = 0;
};

// A local stand-in for the Orlune service on 127.0.0.1 and an ephemeral port. Without a
// script for a path it answers like the service: "/v1/transcribe" (multipart upload),
// "/v1/account", "/v1/billing/topup" and "/v1/billing/payment/<id>" (also under a path prefix),
// keeping one account's state; requests without a Bearer token (or with another token than
// `require_token`) get 401.
struct FakeService {
  explicit FakeService(FakeServiceOptions options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>" (https with a certificate)

  // Answers every request for `path` (any method, query ignored) with `reply` from now on.
  void script(std::string path, FakeReply reply);
  void clear_scripts();

  std::vector<RecordedRequest> requests() const;

  // Connections accepted so far, and those of them the service has finished with.
  std::size_t accepted_connections() const;
  std::size_t closed_connections() const;
  int port() const;

  // The default answers' knobs.
  void set_transcribe_text(std::string text);
  // When set, the text is read from this file at each transcription (the fixed text when the
  // file is missing).
  void set_transcribe_text_file(std::filesystem::path file);
  void require_token(std::string token);
  // The statuses successive polls of one payment see; the last one repeats.
  void set_payment_statuses(std::vector<std::string> statuses);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orlune::test
