#include "support/fake_service.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/eventually.h"

namespace orlune::test {

namespace {

using Json = nlohmann::ordered_json;

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // The casts matter: tolower is undefined for negative char values other than EOF.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// httplib files its own connection details among the request headers.
bool is_pseudo_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

std::uint32_t read_le32(std::string_view data, std::size_t at) {
  std::uint32_t v = 0;
  // The lowest byte comes first: 80 BB 00 00 (hex) gives 128 + 187 * 256 = 48000.
  for (std::size_t i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at + i])) << (8 * i);
  return v;
}

// Duration of a RIFF/WAVE file from its "fmt " byte rate and "data" size; 0 when unreadable.
double wav_seconds(std::string_view wav) {
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return 0;
  std::uint32_t byte_rate = 0;
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    auto id = wav.substr(at, 4);
    std::uint32_t size = read_le32(wav, at + 4);
    // The byte rate follows the 8-byte chunk header and 8 bytes of format tag, channel count and
    // sample rate, hence offset 16.
    if (id == "fmt " && at + 16 <= wav.size()) byte_rate = read_le32(wav, at + 16);
    if (id == "data") {
      // A declared size beyond the end of the file is cut to the bytes present. With a byte rate
      // of 32000, 64000 available bytes last 2 seconds; a "data" chunk that precedes "fmt " gives
      // 0.
      std::size_t available = std::min<std::size_t>(size, wav.size() - (at + 8));
      return byte_rate ? static_cast<double>(available) / byte_rate : 0;
    }
    // Chunks are padded to an even length: a 5-byte chunk advances by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return 0;
}

std::string iso_time_after_days(int days) {
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

FakeReply json_reply(int status, const Json& body) {
  return canned_reply(status, body.dump());
}

FakeReply error_reply(int status, std::string_view message) {
  return json_reply(status, Json{{"error", message}});
}

constexpr double kPaygVndPerHour = 2999;
constexpr double kSubscriptionVnd = 49999;

}  // namespace

// The server hands each accepted connection to its task queue as one task that serves it
// until it closes, so counting the tasks counts the connections.
class CountingQueue : public httplib::TaskQueue {
 public:
  CountingQueue(std::atomic<std::size_t>& accepted, std::atomic<std::size_t>& closed)
      : accepted_(accepted), closed_(closed), pool_(CPPHTTPLIB_THREAD_POOL_COUNT) {}
  // cpp-httplib 0.11 (Debian 12) returns nothing here, 0.18 (Debian 13) whether the queue took
  // the task; the pool's own enqueue answers the same way in each, so its result is passed on.
  using EnqueueResult =
      decltype(std::declval<httplib::TaskQueue&>().enqueue(std::function<void()>()));
  EnqueueResult enqueue(std::function<void()> fn) override {
    ++accepted_;
    // Counts the connection as closed after the task that served it has returned, which may be
    // slightly after the client saw it end.
    return pool_.enqueue([this, fn = std::move(fn)] {
      fn();
      ++closed_;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<std::size_t>& accepted_;
  std::atomic<std::size_t>& closed_;
  httplib::ThreadPool pool_;
};

// The options, server, url and port are set before the listener thread starts and are not
// reassigned afterwards, so handlers read them without the mutex.
struct FakeService::State {
  FakeServiceOptions options;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  std::string url;
  int port = 0;
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> closed{0};

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable stop_signal;
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, FakeReply, std::less<>> scripts;
  std::string transcribe_text = "xin chào";
  std::filesystem::path transcribe_text_file;
  std::optional<std::string> required_token;
  // One status per poll, in order; the last one repeats.
  std::vector<std::string> payment_statuses{"pending", "paid"};
  Json account = {{"userId", "user-1"},
                  {"email", "user@example.com"},
                  {"name", "Test User"},
                  {"avatarUrl", nullptr},
                  {"freeRemainingSeconds", 600},
                  {"walletBalanceVnd", 50000},
                  {"subscription", {{"active", false}, {"renewsAt", nullptr}}}};
  struct Payment {
    std::string kind;
    double amount = 0;
    // How many times this payment has been polled, used as the index into payment_statuses.
    std::size_t polls = 0;
    // Set once the payment has been credited, so that further "paid" polls do not credit it again.
    bool settled = false;
  };
  std::map<std::string, Payment, std::less<>> payments;
  int next_payment = 1;

  // Sleeps up to `duration`, cut short when the service stops.
  void pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // The wait gives up the mutex, so other requests go on meanwhile. Because of the predicate, a
    // pause that begins after the stop returns at once.
    stop_signal.wait_for(lock, duration, [this] { return stopping; });
  }

  // Returns a copy, so the test may replace or clear scripts while a reply is still being sent.
  // The whole path must match, not a prefix.
  std::optional<FakeReply> scripted(std::string_view path) const {
    std::lock_guard lock(mutex);
    auto it = scripts.find(path);
    if (it == scripts.end()) return std::nullopt;
    return it->second;
  }

  // `reader` is null when the library has already put the body in req.body; otherwise the body
  // still has to be read here. The script is fetched once, before its delay, so replacing it
  // during the delay does not change this reply, and the request does not show up in requests()
  // until the delay is over.
  void handle(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader) {
    auto script = scripted(req.path);
    if (script && script->delay.count() > 0) pause(script->delay);

    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    recorded.target = req.target;
    for (const auto& [name, value] : req.headers)
      if (!is_pseudo_header(name)) recorded.headers.emplace_back(name, value);
    if (reader) {
      // httplib would split a multipart body into a map of parts, losing their order and
      // headers; hiding the type while reading keeps the bytes exactly as sent.
      auto& mutable_req = const_cast<httplib::Request&>(req);
      const bool typed = req.has_header("Content-Type");
      auto type = req.get_header_value("Content-Type");
      // The headers were copied into `recorded` above, so the recorded request keeps its
      // Content-Type for split_multipart().
      mutable_req.headers.erase("Content-Type");
      (*reader)([&](const char* data, std::size_t size) {
        recorded.body.append(data, size);
        return true;
      });
      if (typed) mutable_req.headers.emplace("Content-Type", type);
    } else {
      recorded.body = req.body;
    }

    // Called without the mutex, on a server thread, so the hook may use the service's own methods.
    // The request is not in requests() yet.
    if (options.on_request) options.on_request(recorded);
    // A script replaces the whole default behaviour, including the token check and any change to
    // the account.
    FakeReply reply = script ? *script : default_reply(recorded);
    {
      std::lock_guard lock(mutex);
      // Stored before the reply is handed over, so a client that has its answer can rely on the
      // request being listed. The move has to come after default_reply(), which reads the request.
      if (options.keep_requests) requests.push_back(std::move(recorded));
    }
    send(reply, res);
  }

  void send(const FakeReply& reply, httplib::Response& res) {
    res.status = reply.status;
    if (!reply.pause_after) {
      if (reply.content_type.empty())
        res.body = reply.body;
      else
        res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    // Never beyond the body: pause_after 10 with a 4-byte body gives 4.
    const std::size_t first = std::min(*reply.pause_after, reply.body.size());
    // The library calls this provider with a growing offset until the announced length is sent.
    // For a 10-byte body with pause_after 4, the call at offset 0 writes 4 bytes and the call at
    // offset 4 pauses, then writes the other 6. With `cut` it returns false instead, so the client
    // gets fewer bytes than the announced length. `reply` is captured by value because the
    // provider runs after send() has returned.
    res.set_content_provider(
        reply.body.size(), reply.content_type.empty() ? "" : reply.content_type.c_str(),
        [this, reply, first](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < first) return sink.write(reply.body.data(), first);
          pause(reply.pause);
          if (reply.cut) return false;
          return sink.write(reply.body.data() + offset, reply.body.size() - offset);
        });
  }

  FakeReply default_reply(const RecordedRequest& request) {
    // A base address with a path of its own puts it before the service's paths.
    std::string_view path = request.path;
    // "/base/v1/account" becomes "/v1/account"; a path without "/v1/" stays as it is.
    if (auto v1 = path.find("/v1/"); v1 != std::string_view::npos) path.remove_prefix(v1);
    // Answered before the authorization check, so the image loads without a token.
    if (path.starts_with("/qr/")) {
      FakeReply reply;
      reply.content_type = "image/svg+xml";
      reply.body =
          R"(<svg xmlns="http://www.w3.org/2000/svg" width="21" height="21">)"
          R"(<rect width="21" height="21" fill="#fff"/><rect x="2" y="2" width="7" height="7"/>)"
          R"(<rect x="12" y="2" width="7" height="7"/><rect x="2" y="12" width="7" height="7"/>)"
          R"(</svg>)";
      return reply;
    }
    auto authorization = request.header("Authorization").value_or("");
    std::string_view bearer = "Bearer ";
    {
      // This scope ends before the dispatch below, because the functions it calls lock the same
      // mutex.
      std::lock_guard lock(mutex);
      // "Bearer " with nothing after it is refused. Without a required token, any other bearer
      // value is accepted. The check precedes the path lookup, so an unknown path without a token
      // gets 401, not 404.
      bool signed_in = authorization.starts_with(bearer) && authorization.size() > bearer.size();
      if (!signed_in || (required_token && authorization.substr(bearer.size()) != *required_token))
        return error_reply(401, "unauthorized");
    }
    if (path == "/v1/transcribe") {
      if (request.method != "POST") return error_reply(405, "method not allowed");
      return transcribe(request);
    }
    if (path == "/v1/account") {
      if (request.method != "GET") return error_reply(405, "method not allowed");
      std::lock_guard lock(mutex);
      return json_reply(200, account);
    }
    if (path == "/v1/billing/topup") {
      if (request.method != "POST") return error_reply(405, "method not allowed");
      return create_payment(request);
    }
    if (path.starts_with("/v1/billing/payment/")) {
      if (request.method != "GET") return error_reply(405, "method not allowed");
      return poll_payment(path.substr(std::string_view("/v1/billing/payment/").size()));
    }
    return error_reply(404, "not found");
  }

  FakeReply transcribe(const RecordedRequest& request) {
    auto parts = split_multipart(request);
    if (!parts) return error_reply(400, "expected multipart/form-data");
    auto audio = std::ranges::find(*parts, "audio", &ReceivedPart::name);
    if (audio == parts->end() || audio->data.empty()) return error_reply(400, "missing audio");
    // Audio whose length cannot be read counts as 0 seconds: it is transcribed at no charge.
    const double seconds = wav_seconds(audio->data);

    std::string text;
    std::filesystem::path text_file;
    {
      std::lock_guard lock(mutex);
      text = transcribe_text;
      text_file = transcribe_text_file;
    }
    if (!text_file.empty()) {
      // Read again for each transcription and outside the lock, so a test can change the answer by
      // rewriting the file. If it cannot be opened, the configured text is used.
      std::ifstream in(text_file, std::ios::binary);
      if (in) {
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
        if (text.ends_with('\n')) text.pop_back();
      }
    }

    // Held from reading the balances to writing them back, so two simultaneous transcriptions
    // cannot spend the same free seconds or money.
    std::lock_guard lock(mutex);
    double free_left = account["freeRemainingSeconds"].get<double>();
    // Free seconds go first, up to the length of the audio. With 600 left and 900 seconds of
    // audio, 600 are free and the other 300 cost 300 * 2999 / 3600 = 249.9, rounded to 250.
    double from_free = std::clamp(free_left, 0.0, seconds);
    double charged = 0;
    // An active subscription makes the charge 0, but the free seconds are still used up below.
    if (!account["subscription"]["active"].get<bool>())
      charged = std::round((seconds - from_free) * kPaygVndPerHour / 3600);
    double wallet = account["walletBalanceVnd"].get<double>();
    // Returns before the account is changed, so a refused transcription costs neither free seconds
    // nor money.
    if (charged > wallet) return error_reply(402, "insufficient balance");
    if (from_free > 0) account["freeRemainingSeconds"] = free_left - from_free;
    if (charged > 0) account["walletBalanceVnd"] = wallet - charged;
    return json_reply(
        200,
        Json{{"text", text}, {"seconds", seconds}, {"chargedVnd", charged}, {"account", account}});
  }

  FakeReply create_payment(const RecordedRequest& request) {
    // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
    // and so gets the 400 reply.
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("kind")) return error_reply(400, "invalid request");
    Payment payment;
    // A kind that is not a string becomes empty and ends in the "invalid kind" branch.
    payment.kind = body["kind"].is_string() ? body["kind"].get<std::string>() : "";
    if (payment.kind == "topup") {
      // A missing amount becomes null and fails the integer check, as do strings and fractional
      // numbers.
      const auto& amount = body.contains("amountVnd") ? body["amountVnd"] : Json();
      if (!amount.is_number_integer() || amount.get<std::int64_t>() <= 0)
        return error_reply(400, "invalid amountVnd");
      payment.amount = amount.get<double>();
    } else if (payment.kind == "subscription") {
      payment.amount = kSubscriptionVnd;
    } else {
      return error_reply(400, "invalid kind");
    }
    std::lock_guard lock(mutex);
    // Taken under the lock, so simultaneous requests get different ids: pay_1, pay_2 and so on.
    const int number = next_payment++;
    const std::string id = "pay_" + std::to_string(number);
    payments[id] = payment;
    // Creation reports "pending" whatever payment_statuses holds; the scripted statuses start with
    // the first poll. The cast makes the amount print as an integer.
    return json_reply(200, Json{{"paymentId", id},
                                {"status", "pending"},
                                {"amountVnd", static_cast<std::int64_t>(payment.amount)},
                                {"code", "ORLUNE" + std::to_string(number)},
                                {"qrUrl", url + "/qr/" + id + ".svg"}});
  }

  FakeReply poll_payment(std::string_view id) {
    std::lock_guard lock(mutex);
    auto it = payments.find(id);
    if (it == payments.end()) return error_reply(404, "payment not found");
    Payment& payment = it->second;
    // With {"pending", "paid"}, polls 0, 1 and 2 use indices 0, 1 and min(2, 1) = 1: pending,
    // paid, paid. The empty case is handled apart because size() - 1 would wrap around.
    const std::string status =
        payment_statuses.empty()
            ? "pending"
            : payment_statuses[std::min(payment.polls, payment_statuses.size() - 1)];
    ++payment.polls;
    // The account changes when a poll first reports "paid", not when the payment is created. A
    // 100000 top-up on a 50000 wallet gives 150000, and later polls leave it there.
    if (status == "paid" && !payment.settled) {
      payment.settled = true;
      if (payment.kind == "topup") {
        account["walletBalanceVnd"] = account["walletBalanceVnd"].get<double>() + payment.amount;
      } else {
        account["subscription"] = {{"active", true}, {"renewsAt", iso_time_after_days(30)}};
      }
    }
    return json_reply(200, Json{{"paymentId", std::string(id)}, {"status", status}});
  }
};

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Returns the first match; header_count() reveals whether a header was sent more than once.
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::ranges::count_if(
      headers, [&](const auto& header) { return same_name(header.first, name); }));
}

// Cuts the recorded body into parts, copying their bytes so the result does not depend on the
// request's lifetime. The framing is checked strictly: a missing boundary, a header line without a
// colon or text after the closing delimiter gives nullopt instead of a partial list.
std::optional<std::vector<ReceivedPart>> split_multipart(const RecordedRequest& request) {
  auto type = request.header("Content-Type").value_or("");
  if (!type.starts_with("multipart/form-data")) return std::nullopt;
  auto at = type.find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  // 9 is the length of "boundary="; the rest of the header is taken as the boundary, with
  // surrounding quotes removed below.
  std::string boundary = type.substr(at + 9);
  if (boundary.size() >= 2 && boundary.front() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;
  std::string_view body = request.body;

  if (!body.starts_with(delimiter + "\r\n")) return std::nullopt;
  std::vector<ReceivedPart> parts;
  std::size_t pos = delimiter.size() + 2;
  while (true) {
    auto headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string_view::npos) return std::nullopt;
    // The line break before a delimiter belongs to the delimiter, so it is not part of the data.
    // Starting after the blank line keeps the search out of the part's headers.
    auto next = body.find("\r\n" + delimiter, headers_end + 4);
    if (next == std::string_view::npos) return std::nullopt;
    ReceivedPart part;
    std::string_view head = body.substr(pos, headers_end - pos);
    while (!head.empty()) {
      auto eol = head.find("\r\n");
      std::string line(head.substr(0, eol));
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      auto colon = line.find(':');
      if (colon == std::string::npos) return std::nullopt;
      std::string name = line.substr(0, colon);
      std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
      if (same_name(name, "Content-Type")) part.content_type = value;
      if (same_name(name, "Content-Disposition")) {
        auto param = [&](std::string_view key) -> std::optional<std::string> {
          // The leading "; " keeps a search for name from matching inside filename.
          auto found = value.find("; " + std::string(key) + "=\"");
          if (found == std::string::npos) return std::nullopt;
          // Skips "; ", the key, and the equals sign with its opening quote: 2 + 4 + 2 = 8
          // characters for name.
          auto start = found + key.size() + 4;
          return value.substr(start, value.find('"', start) - start);
        };
        part.name = param("name").value_or("");
        // Stays empty when the parameter is absent, which tells a plain field from a file with an
        // empty name.
        part.filename = param("filename");
      }
      part.header_lines.push_back(std::move(line));
    }
    part.data = std::string(body.substr(headers_end + 4, next - (headers_end + 4)));
    parts.push_back(std::move(part));
    pos = next + 2 + delimiter.size();
    // "--" after the delimiter marks the end, and it must be the last thing in the body; otherwise
    // a line break must lead to another part.
    if (body.substr(pos, 4) == "--\r\n" && pos + 4 == body.size()) return parts;
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
  }
}

FakeReply canned_reply(int status, std::string body, std::string content_type) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

// Builds the server, binds it, and starts the listener last, since that thread and its handlers
// use the State filled in here. Returns once the server loop runs, so the test can connect
// straight away.
FakeService::FakeService(FakeServiceOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  // Both files are needed for TLS; with just one of them the service speaks plain HTTP.
  const bool tls = !s.options.cert_file.empty() && !s.options.key_file.empty();
  if (tls)
    s.server = std::make_unique<httplib::SSLServer>(s.options.cert_file.c_str(),
                                                    s.options.key_file.c_str());
  else
    s.server = std::make_unique<httplib::Server>();
  if (!s.server->is_valid()) throw std::runtime_error("fake service: invalid TLS setup");

  auto plain = [&s](const httplib::Request& req, httplib::Response& res) {
    s.handle(req, res, nullptr);
  };
  auto with_body = [&s](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { s.handle(req, res, &reader); };
  const std::string any = ".*";
  s.server->Get(any, plain).Options(any, plain);
  // Methods that may carry a body get both forms: the library uses the reader form when it expects
  // content, and the plain one otherwise.
  s.server->Post(any, plain).Post(any, with_body);
  s.server->Put(any, plain).Put(any, with_body);
  s.server->Patch(any, plain).Patch(any, with_body);
  s.server->Delete(any, plain).Delete(any, with_body);

  // The server takes ownership of the queue; the counters stay in State, so they can still be read
  // after the queue is gone.
  s.server->new_task_queue = [&s] { return new CountingQueue(s.accepted, s.closed); };
  // Bound here and not on the listener thread, so a port already in use makes the constructor
  // throw and the url is known before any request. Both ways of binding report failure as a value
  // that is not positive.
  const int port =
      s.options.port == 0
          ? s.server->bind_to_any_port("127.0.0.1")
          : (s.server->bind_to_port("127.0.0.1", s.options.port) ? s.options.port : -1);
  if (port <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
  s.port = port;
  s.url = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  s.listener = std::thread([&s] { s.server->listen_after_bind(); });
  // Stopped before its loop runs, the server would never end that loop.
  if (!eventually([&s] { return s.server->is_running(); }))
    throw std::runtime_error("fake service: the server loop never started");
}

// The flag comes first: a handler asleep in pause() would otherwise hold up the server's shutdown
// for its full delay. The join must finish before State is destroyed, because the listener and its
// workers use it.
FakeService::~FakeService() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stop_signal.notify_all();
  state_->server->stop();
  state_->listener.join();
}

std::string FakeService::url() const {
  return state_->url;
}

// Replaces an earlier script for the same path; a request that has already fetched its script
// keeps the old one.
void FakeService::script(std::string path, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.insert_or_assign(std::move(path), std::move(reply));
}

void FakeService::clear_scripts() {
  std::lock_guard lock(state_->mutex);
  state_->scripts.clear();
}

// Minus closed_connections(), this gives the connections still queued or being served.
std::size_t FakeService::accepted_connections() const {
  return state_->accepted.load();
}

std::size_t FakeService::closed_connections() const {
  return state_->closed.load();
}

int FakeService::port() const {
  return state_->port;
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(state_->mutex);
  // A copy, so the test can go through it while further requests arrive.
  return state_->requests;
}

void FakeService::set_transcribe_text(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->transcribe_text = std::move(text);
}

void FakeService::set_transcribe_text_file(std::filesystem::path file) {
  std::lock_guard lock(state_->mutex);
  // While set and readable, the file wins over set_transcribe_text(); an empty path goes back to
  // the text.
  state_->transcribe_text_file = std::move(file);
}

void FakeService::require_token(std::string token) {
  std::lock_guard lock(state_->mutex);
  state_->required_token = std::move(token);
}

void FakeService::set_payment_statuses(std::vector<std::string> statuses) {
  std::lock_guard lock(state_->mutex);
  // Existing payments keep their poll count: one already polled twice continues at index 2 of the
  // new list, or at its last entry if that is shorter.
  state_->payment_statuses = std::move(statuses);
}

}  // namespace orlune::test
