/*
 * Answers the service's HTTP requests: sign-in, account, transcription and payments. Handlers that
 * need an account first call authorised, which turns the Bearer token into an account id or has
 * already sent the refusal, and then work on the store and answer. They share one ServiceState,
 * where db_mutex guards the store and recognizer_mutex the recogniser; no handler holds both at
 * once. authorised takes and releases db_mutex itself, so handlers call it before locking.
 * install_routes ties it together and has to run before the server starts listening.
 */
#include "app/server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/records.h"
#include "app/signin_page.h"
#include "core/accounts.h"
#include "core/payments.h"
#include "core/pricing.h"
#include "core/qr_png.h"
#include "core/resample.h"
#include "core/wav.h"

namespace orlune::service {

namespace {

using httplib::Request;
using httplib::Response;

constexpr const char* kPlainText = "text/plain; charset=utf-8";

Seconds now() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

void answer_text(Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), kPlainText);
}

void answer_json(Response& res, const nlohmann::ordered_json& value) {
  res.status = 200;
  // By default dump throws on a string that is not valid UTF-8; replace puts U+FFFD in its place,
  // so the answer still goes out.
  res.set_content(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                  "application/json");
}

// The service's own failures (storage, recognition): 500 with what went wrong.
void answer_failure(Response& res, std::string_view error) {
  answer_text(res, 500, error);
}

// Only names of this machine: a page elsewhere whose name was rebound to 127.0.0.1 must not
// reach the service.
bool local_host(std::string_view host) {
  // An IPv6 address has colons of its own, so it must be handled before the cut at the first colon
  // below: "[::1]:8765" is compared as "[::1]".
  if (host.starts_with('[')) {
    const auto end = host.find(']');
    if (end == std::string_view::npos) return false;
    return host.substr(0, end + 1) == "[::1]";
  }
  // "localhost:8765" becomes "localhost"; without a colon find gives npos and the whole name
  // stays. An empty host matches neither name and is refused.
  host = host.substr(0, host.find(':'));
  return host == "127.0.0.1" || host == "localhost";
}

// The account behind the request's Bearer token; otherwise answers 401 and gives none.
std::optional<std::int64_t> authorised(ServiceState& state, const Request& req, Response& res) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // The size must exceed the scheme's 7 characters: this keeps std::equal inside the header and
  // sends a bare "Bearer " on to the 401. The scheme matches in any letter case, the token is
  // passed on unchanged.
  if (header.size() > kScheme.size() &&
      std::equal(kScheme.begin(), kScheme.end(), header.begin(), [](char a, char b) {
        // tolower is undefined for negative values, which a plain char above 127 can have.
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
      })) {
    std::lock_guard lock(state.db_mutex);
    auto account =
        account_for_token(state.db.get(), std::string_view(header).substr(kScheme.size()));
    // Two levels of result: an error here means the lookup itself failed and gives 500, while an
    // empty value inside a good result means no account has this token and falls through to the
    // 401.
    if (!account) {
      answer_failure(res, account.error());
      return std::nullopt;
    }
    if (*account) return **account;
  }
  answer_text(res, 401, "invalid or missing session token: sign in again");
  return std::nullopt;
}

std::string refusal_text(const Quote& quote, double seconds, std::int64_t wallet_vnd) {
  // Seconds are rounded up for display, so 12.3 is shown as 13; the price comes from the quote and
  // is not worked out again here.
  return "insufficient balance: " + std::to_string(static_cast<long long>(std::ceil(seconds))) +
         " s of audio costs " + std::to_string(quote.charged_vnd) +
         " VND after the free seconds, the wallet has " + std::to_string(wallet_vnd) + " VND";
}

void get_account(ServiceState& state, const Request& req, Response& res) {
  auto id = authorised(state, req, res);
  if (!id) return;
  std::lock_guard lock(state.db_mutex);
  auto account = load_account(state.db.get(), *id, now());
  if (!account) return answer_failure(res, account.error());
  answer_json(res, account_json(*account));
}

// Checks the recording and the balance, recognises the speech, and only then charges. A failed
// resampling or recognition therefore costs the user nothing. The store is locked for the two
// short steps around recognition, not during it, so other requests can use it meanwhile.
void transcribe(ServiceState& state, const Request& req, Response& res) {
  auto id = authorised(state, req, res);
  if (!id) return;
  const auto part = req.files.find("audio");
  if (!req.is_multipart_form_data() || part == req.files.end())
    return answer_text(res, 400, "expected multipart/form-data with an \"audio\" part");
  // "language" and "initial_prompt" are accepted and have no effect: the one model is US
  // English and PocketSphinx takes no prompt.
  const std::string& bytes = part->second.content;
  auto audio =
      read_wav(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!audio) return answer_text(res, 400, audio.error());
  const double seconds = audio->seconds();

  {
    // Refuse what the account cannot pay before spending time on recognition.
    std::lock_guard lock(state.db_mutex);
    auto account = load_account(state.db.get(), *id, now());
    if (!account) return answer_failure(res, account.error());
    const Quote quote =
        quote_recording(seconds, account->free_remaining_seconds, account->wallet_vnd,
                        account->subscription_until.has_value());
    if (!quote.affordable)
      return answer_text(res, 402, refusal_text(quote, seconds, account->wallet_vnd));
  }

  auto samples = resample(audio->samples, audio->sample_rate, state.recognizer.sample_rate);
  if (!samples) return answer_failure(res, samples.error());
  Result<std::string> text;
  {
    // One recognition runs at a time; further recordings wait here without holding the store.
    std::lock_guard lock(state.recognizer_mutex);
    text = recognize(state.recognizer, *samples);
  }
  if (!text) return answer_failure(res, text.error());

  std::lock_guard lock(state.db_mutex);
  // Charged only now, in one transaction: another request may have spent the balance meanwhile.
  auto charge = charge_recording(state.db.get(), *id, seconds, now());
  if (!charge) return answer_failure(res, charge.error());
  // Reached when the balance passed the first check but was spent during recognition, as when two
  // uploads arrive with money for one. The text is then dropped and not sent.
  if (!charge->quote.affordable)
    return answer_text(res, 402, refusal_text(charge->quote, seconds, charge->account.wallet_vnd));
  answer_json(res, transcription_json(*text, seconds, charge->quote.charged_vnd, charge->account));
}

void create_topup(ServiceState& state, const Request& req, Response& res) {
  auto id = authorised(state, req, res);
  if (!id) return;
  // With exceptions switched off, malformed JSON comes back as a discarded value, which the next
  // check turns into a 400.
  const auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return answer_text(res, 400, "expected a JSON object");
  const auto kind = body.find("kind");
  if (kind == body.end() || !kind->is_string() || (*kind != "topup" && *kind != "subscription"))
    return answer_text(res, 400, "kind must be \"topup\" or \"subscription\"");
  // A subscription has a fixed price, so an amountVnd sent along with it is ignored.
  PaymentKind payment_kind = PaymentKind::Subscription;
  std::int64_t amount = kSubscriptionVndPerMonth;
  if (*kind == "topup") {
    payment_kind = PaymentKind::Topup;
    const auto value = body.find("amountVnd");
    // 20000 and 20000.0 are the same amount; 20000.5 is not a whole number of dong.
    const bool whole = value != body.end() && value->is_number() &&
                       std::trunc(value->get<double>()) == value->get<double>();
    // The order matters: whole is false for a missing or non-numeric member, which keeps get from
    // being called on it. The range is compared as double because converting something like 1e300
    // to an integer first would be undefined.
    if (!whole || value->get<double>() < kMinTopupVnd || value->get<double>() > kMaxTopupVnd)
      return answer_text(res, 400,
                         "amountVnd must be a whole number from " + std::to_string(kMinTopupVnd) +
                             " to " + std::to_string(kMaxTopupVnd));
    amount = static_cast<std::int64_t>(value->get<double>());
  }
  std::lock_guard lock(state.db_mutex);
  auto payment = create_payment(state.db.get(), *id, payment_kind, amount, now());
  if (!payment) return answer_failure(res, payment.error());
  answer_json(res, payment_json(*payment, state.base_url));
}

void get_payment(ServiceState& state, const Request& req, Response& res) {
  auto id = authorised(state, req, res);
  if (!id) return;
  std::lock_guard lock(state.db_mutex);
  auto payment = find_payment(state.db.get(), req.matches[1].str(), now());
  // An error is a failed lookup and gives 500; a good result holding no payment is an unknown id
  // and gives 404 below.
  if (!payment) return answer_failure(res, payment.error());
  // Another account's payment is as unknown as a made-up id.
  if (!*payment || (*payment)->account_id != *id) return answer_text(res, 404, "no such payment");
  answer_json(res, payment_json(**payment, state.base_url));
}

// The image an <img> loads, so without a token: the payment id is the secret.
void get_qr(ServiceState& state, const Request& req, Response& res) {
  // Kept outside the block so that the lock is released before the image is drawn.
  std::optional<Payment> payment;
  {
    std::lock_guard lock(state.db_mutex);
    auto found = find_payment(state.db.get(), req.matches[1].str(), now());
    if (!found) return answer_failure(res, found.error());
    payment = std::move(*found);
  }
  if (!payment) return answer_text(res, 404, "no such payment");
  // The last line is a command to type, so it has to match what parse_options accepts: "pay"
  // first, then the code.
  const std::string text = "Orlune local payment\nCode: " + payment->code +
                           "\nAmount: " + std::to_string(payment->amount_vnd) +
                           " VND\nMark it paid: orlune-service pay " + payment->code;
  auto png = qr_png(text);
  if (!png) return answer_failure(res, png.error());
  res.status = 200;
  res.set_content(reinterpret_cast<const char*>(png->data()), png->size(), "image/png");
}

void signin(const Request&, Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");  // the button must not be clicked from a frame
  res.set_content(std::string(signin_page()), "text/html; charset=utf-8");
}

void approve(ServiceState& state, const Request&, Response& res) {
  Result<std::string> token;
  {
    std::lock_guard lock(state.db_mutex);
    token = sign_in_local_user(state.db.get(), now());
  }
  if (!token) return answer_failure(res, token.error());
  // The token is hex: nothing in it needs percent-encoding.
  res.status = 303;
  // The 303 makes the browser follow its POST with a GET of this address, which hands the token to
  // whatever program is registered for the orlune scheme.
  res.set_header("Location", "orlune://auth?token=" + *token);
  // The answer carries a session token, so no cache may keep it.
  res.set_header("Cache-Control", "no-store");
}

void deny(const Request&, Response& res) {
  res.status = 302;
  res.set_header("Location", "orlune://auth?error=access_denied");
}

// Registered for the GET or POST that a known path does not serve; without it such a request would
// match no route and be reported as not found.
void method_not_allowed(const Request&, Response& res) {
  answer_text(res, 405, "method not allowed");
}

// Words only the answers that have no body yet; the status code itself stays as it was set.
std::string_view status_text(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 413:
      return "recording too large";
    default:
      return "request failed";
  }
}

}  // namespace

void install_routes(httplib::Server& server, ServiceState& state) {
  // Adapts a handler that takes the state to the two-argument form httplib calls. The inner lambda
  // copies the function pointer but keeps a reference to state, so state must outlive the server;
  // serve declares it first, which destroys it last.
  auto with_state = [&state](void (*handler)(ServiceState&, const Request&, Response&)) {
    return [&state, handler](const Request& req, Response& res) { handler(state, req, res); };
  };

  server.set_payload_max_length(kMaxUploadBytes);
  // Runs ahead of route matching, so the Host check covers unknown paths too. Unhandled lets the
  // request go on to its route, Handled ends it with the 403.
  server.set_pre_routing_handler([](const Request& req, Response& res) {
    if (local_host(req.get_header_value("Host")))
      return httplib::Server::HandlerResponse::Unhandled;
    answer_text(res, 403, "this service answers only on 127.0.0.1");
    return httplib::Server::HandlerResponse::Handled;
  });
  // httplib's own refusals (malformed bodies, unknown paths, oversized uploads) carry no body.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    // This handler also sees the error answers written in the handlers above. Those have a body,
    // and leaving them alone keeps their more exact text, such as the 402 with the prices.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    answer_text(res, res.status, status_text(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Expected failures travel as Result values and are answered by the handlers; this catches what
  // is thrown instead, and sends a fixed text without the exception's own message.
  server.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    answer_text(res, 500, "internal error");
  });

  server.Get("/auth/google/start", signin);
  server.Post(std::string(kApprovePath), with_state(approve));
  server.Get(std::string(kDenyPath), deny);

  server.Get("/v1/account", with_state(get_account));
  server.Post("/v1/account", method_not_allowed);
  server.Post("/v1/transcribe", with_state(transcribe));
  server.Get("/v1/transcribe", method_not_allowed);
  server.Post("/v1/billing/topup", with_state(create_topup));
  server.Get("/v1/billing/topup", method_not_allowed);
  // The path is a regular expression, and its group is what get_payment reads as matches[1].
  server.Get(R"(/v1/billing/payment/([A-Za-z0-9_]+))", with_state(get_payment));
  // The ending lies outside the group, so "/v1/billing/qr/ab1.png" gives the id "ab1".
  server.Get(R"(/v1/billing/qr/([A-Za-z0-9_]+)\.png)", with_state(get_qr));
}

}  // namespace orlune::service
