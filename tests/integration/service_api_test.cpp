// services: none
// orlune-service answered through the app's own client (src/api) and its sign-in link reader,
// so that both sides agree by construction.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "api/client.h"
#include "app/deep_link.h"
#include "support/local_service.h"
#include "support/printers.h"
#include "support/wav_builder.h"

namespace orlune::test {
namespace {

using nlohmann::json;

// Runs the real service for each test and drives it from three sides: the app's API client, a
// plain HTTP client acting as the browser, and the service's own command line for marking payments
// paid. A test usually signs in first, because the token from the redirect link is what the
// account, billing and transcription calls need. Payments then go from created, to paid by their
// code, to visible in the account. Most checks compare whole answers or exact error texts, so a
// changed wording or an extra field fails here.
constexpr std::string_view kUnauthorised =
    "api error 401: invalid or missing session token: sign in again";

struct ServiceApi : testing::Test {
  std::unique_ptr<RunningService> service;

  // A new service for each test lets the tests count on a full free allowance and an empty wallet.
  // The fatal assertion here keeps the test body from running with a null service.
  void SetUp() override {
    service = start_service();
    ASSERT_TRUE(service);
  }

  // Used where the API client does not fit: pages, images, requests without a token and hand-made
  // headers. httplib does not follow redirects by default, so the tests can read the Location
  // header themselves.
  httplib::Client browser() const { return httplib::Client(service->url); }

  // The machine's one account as the client reads it.
  static api::Account local_account(double free_seconds, double wallet,
                                    api::Subscription subscription = {}) {
    // Builds the complete account, so that comparing a transcription answer also catches a change
    // in fields the test is not about.
    return {.userId = "local",
            .email = "local@localhost",
            .name = "Người dùng cục bộ",
            .avatarUrl = std::nullopt,
            .freeRemainingSeconds = free_seconds,
            .walletBalanceVnd = wallet,
            .subscription = std::move(subscription)};
  }

  // Signs in as a browser would: the page's form, then the link it redirects to.
  std::string sign_in() {
    // Fatal assertions cannot be used in a function that returns a value, so each step records a
    // failure with EXPECT and, where it cannot go on, returns an empty token.
    auto client = browser();
    auto page = client.Get("/auth/google/start");
    EXPECT_TRUE(page);
    if (!page) return {};
    std::smatch form;
    const std::regex action(R"re(<form method="post" action="([^"]+)">)re");
    EXPECT_TRUE(std::regex_search(page->body, form, action));
    // form[1] points into page->body, so page must stay alive until here. When the pattern did not
    // match, "/" is posted instead, and the checks below report the failure.
    auto approved = client.Post(form.size() > 1 ? form[1].str() : "/", "", "");
    EXPECT_TRUE(approved);
    if (!approved) return {};
    EXPECT_EQ(approved->status, 303);
    const std::string link = approved->get_header_value("Location");
    EXPECT_TRUE(link.starts_with("orlune://auth?")) << link;
    auto token = app::param_from_deep_link(link, "token");
    EXPECT_TRUE(token && !token->empty()) << link;
    return token.value_or("");
  }

  // std::nullopt means that no body is sent, which differs from sending a JSON null.
  Result<json> get(std::string_view token, std::string_view path) {
    return api::request_json(service->url, token, "GET", path, std::nullopt);
  }
  Result<json> post(std::string_view token, std::string_view path, const json& body) {
    return api::request_json(service->url, token, "POST", path, body);
  }
  Result<api::TranscribeResponse> transcribe(std::string_view token, std::vector<std::uint8_t> wav,
                                             std::string_view language = "auto",
                                             std::string_view prompt = "") {
    return api::transcribe_with(service->url, token, language, prompt, std::move(wav), {});
  }

  // A failed request is recorded here and yields a null json, so a caller's comparison fails as
  // well.
  json account(std::string_view token) {
    auto answer = get(token, "/v1/account");
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(json());
  }

  // Marks a payment paid the way a newcomer does: `orlune-service pay CODE`.
  std::string pay(const std::string& code) {
    // This is a separate process that meets the running service only through the data directory.
    // The service therefore has to notice a payment that it did not handle itself.
    auto paid = run_service({"pay", code, "--data", service->data_dir.string()});
    EXPECT_EQ(paid.exit_code, 0) << paid.err;
    return paid.out;
  }
};

// Works for any Result type. The placeholder turns an unexpected success into a readable mismatch
// instead of a call to error() on a result that has none.
std::string error_of(const auto& result) {
  return result ? std::string("(no error)") : result.error();
}

TEST_F(ServiceApi, SignInPageSaysEnglishOnlyAndHandsTheTokenToTheApp) {
  auto client = browser();
  auto page = client.Get("/auth/google/start");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find(R"(<html lang="vi">)"), std::string::npos);
  EXPECT_NE(page->body.find("Chỉ nhận dạng tiếng Anh (Mỹ)."), std::string::npos);

  // Both tokens are used further down, so a second sign-in must give a new token without ending
  // the first session.
  const std::string first = sign_in();
  const std::string second = sign_in();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Every sign-in reaches the one local account.
  EXPECT_EQ(account(first)["userId"], "local");
  EXPECT_EQ(account(second)["userId"], "local");

  std::smatch deny;
  // The link comes from the page fetched before both sign-ins, so refusing must still work then.
  // deny refers to text inside page->body, so page has to outlive it.
  ASSERT_TRUE(
      std::regex_search(page->body, deny, std::regex(R"re(<a class="deny" href="([^"]+)">)re")));
  auto refused = client.Get(deny[1].str());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 302);
  const std::string link = refused->get_header_value("Location");
  EXPECT_EQ(app::param_from_deep_link(link, "error"), "access_denied");
  EXPECT_EQ(app::param_from_deep_link(link, "token"), std::nullopt);

  // The token travels only in the redirect, never in the service's own output.
  EXPECT_EQ(service->stop(), 0);
  for (const std::string& token : {first, second}) {
    EXPECT_EQ(service->first_line.find(token), std::string::npos);
    EXPECT_EQ(service->later_output.find(token), std::string::npos);
    EXPECT_EQ(service->stderr_text().find(token), std::string::npos);
  }
}

TEST_F(ServiceApi, AFreshAccountHasTheMonthsFreeSecondsAndNothingElse) {
  const std::string token = sign_in();
  // Parsed values are compared, so key order does not matter and 600 equals 600.0, but a missing
  // or additional member fails.
  EXPECT_EQ(account(token), json::parse(R"({
    "userId": "local", "email": "local@localhost", "name": "Người dùng cục bộ",
    "avatarUrl": null, "freeRemainingSeconds": 600.0, "walletBalanceVnd": 0,
    "subscription": {"active": false, "renewsAt": null}})"));
}

TEST_F(ServiceApi, EveryEndpointWantsAValidBearerToken) {
  sign_in();  // an account exists; the tokens below are still not its
  for (std::string_view token : {"0000", "not a token at all"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(error_of(get(token, "/v1/account")), kUnauthorised);
    // No such payment exists, yet the answer is 401 and not 404: the token is checked before the
    // payment is looked up.
    EXPECT_EQ(error_of(get(token, "/v1/billing/payment/pay_1")), kUnauthorised);
    EXPECT_EQ(error_of(post(token, "/v1/billing/topup", {{"kind", "subscription"}})),
              kUnauthorised);
    EXPECT_EQ(error_of(transcribe(token, silent_recording(1))), kUnauthorised);
  }
  auto client = browser();
  // No header at all, another scheme, and the right scheme with an empty token.
  for (const auto& headers : {httplib::Headers{}, httplib::Headers{{"Authorization", "Basic eDp5"}},
                              httplib::Headers{{"Authorization", "Bearer "}}}) {
    auto answer = client.Get("/v1/account", headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    // The service sends only the reason as its body; the "api error 401: " prefix is what the API
    // client adds to it.
    EXPECT_EQ("api error 401: " + answer->body, kUnauthorised);
  }
}

TEST_F(ServiceApi, BadRequestsAreRefusedWithAShortReason) {
  const std::string token = sign_in();
  struct Case {
    std::string method;
    std::string path;
    std::optional<json> body;
    std::string error;
  };
  // The amounts below miss this rule in different ways: absent, a string, a fraction, zero,
  // negative, and 1e12, which is above the upper limit.
  const std::string amount_error =
      "api error 400: amountVnd must be a whole number from 1000 to 100000000";
  const std::string kind_error = R"(api error 400: kind must be "topup" or "subscription")";
  // The rows also fix the order of the checks. {"kind": "gift"} has no amount either, but gets the
  // kind error, so kind is judged before amountVnd. A known path with the wrong method gives 405,
  // an unknown path 404.
  const std::vector<Case> cases{
      {"POST", "/v1/billing/topup", json(nullptr), "api error 400: expected a JSON object"},
      {"POST", "/v1/billing/topup", std::nullopt, "api error 400: expected a JSON object"},
      {"POST", "/v1/billing/topup", json::array({"topup"}),
       "api error 400: expected a JSON object"},
      {"POST", "/v1/billing/topup", json{{"amountVnd", 20000}}, kind_error},
      {"POST", "/v1/billing/topup", json{{"kind", "gift"}}, kind_error},
      {"POST", "/v1/billing/topup", json{{"kind", "topup"}}, amount_error},
      {"POST", "/v1/billing/topup", json{{"kind", "topup"}, {"amountVnd", "20000"}}, amount_error},
      {"POST", "/v1/billing/topup", json{{"kind", "topup"}, {"amountVnd", 20000.5}}, amount_error},
      {"POST", "/v1/billing/topup", json{{"kind", "topup"}, {"amountVnd", 0}}, amount_error},
      {"POST", "/v1/billing/topup", json{{"kind", "topup"}, {"amountVnd", -20000}}, amount_error},
      {"POST", "/v1/billing/topup", json{{"kind", "topup"}, {"amountVnd", 1e12}}, amount_error},
      {"GET", "/v1/billing/payment/pay_0123456789abcdef01234567", std::nullopt,
       "api error 404: no such payment"},
      {"GET", "/v1/billing/qr/pay_0123456789abcdef01234567.png", std::nullopt,
       "api error 404: no such payment"},
      {"GET", "/v1/nothing", std::nullopt, "api error 404: not found"},
      {"GET", "/v1/transcribe", std::nullopt, "api error 405: method not allowed"},
      {"POST", "/v1/account", json::object(), "api error 405: method not allowed"},
      {"POST", "/v1/transcribe", json::object(),
       R"(api error 400: expected multipart/form-data with an "audio" part)"},
  };
  for (const auto& c : cases) {
    auto answer = api::request_json(service->url, token, c.method, c.path, c.body);
    EXPECT_EQ(error_of(answer), c.error) << c.method << " " << c.path << " " << c.body.value_or("");
  }

  struct Upload {
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  const std::vector<std::int16_t> samples(1600, 0);
  // The last two carry the same silent samples, so it is the format chunk that gets them refused:
  // two channels in one, format 3 with 32 bits in the other.
  const std::vector<Upload> uploads{
      {{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', ' ', 'f', 'i', 'l', 'e'},
       "api error 400: not a WAV file"},
      {riff({fmt_chunk(1, 2, 48000, 16), data_chunk(samples)}),
       "api error 400: WAV has 2 channels, expected mono"},
      {riff({fmt_chunk(3, 1, 48000, 32), data_chunk(samples)}),
       "api error 400: WAV is not integer PCM"},
  };
  for (const auto& upload : uploads)
    EXPECT_EQ(error_of(transcribe(token, upload.bytes)), upload.error);

  // A form without the recording.
  httplib::MultipartFormDataItems form{{"language", "en", "", ""}};
  // Sent by hand because the transcribe helper takes a recording. Unlike the JSON body above, this
  // is a well-formed multipart form that merely lacks the part.
  auto no_audio = browser().Post("/v1/transcribe", {{"Authorization", "Bearer " + token}}, form);
  ASSERT_TRUE(no_audio);
  EXPECT_EQ(no_audio->status, 400);
  EXPECT_EQ(no_audio->body, R"(expected multipart/form-data with an "audio" part)");

  // A page elsewhere that rebinds its name to 127.0.0.1 is not served.
  auto rebound = browser().Get("/auth/google/start", {{"Host", "orlune.example:80"}});
  // The connection still goes to the service's real address; only the Host header differs, so that
  // header alone leads to the 403.
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
}

TEST_F(ServiceApi, RecordingsAreChargedByTheirLengthFreeSecondsFirst) {
  const std::string token = sign_in();
  // The language and the prompt change nothing: every recording meets the English model.
  auto first = transcribe(token, silent_recording(2.5), "vi", "  Orlune  ");
  ASSERT_TRUE(first) << first.error();
  // Silence gives an empty text but is still charged by length: 600 - 2.5 leaves 597.5 free
  // seconds.
  EXPECT_EQ(*first,
            (api::TranscribeResponse{
                .text = "", .seconds = 2.5, .chargedVnd = 0, .account = local_account(597.5, 0)}));

  // 700 s at the device's rate is 102.5 s beyond the free ones: 85 dong, with an empty wallet.
  const auto long_recording = silent_recording(700, 8000);
  EXPECT_EQ(error_of(transcribe(token, long_recording)),
            "api error 402: insufficient balance: 700 s of audio costs 85 VND after the free "
            "seconds, the wallet has 0 VND");
  // A refused recording uses up nothing: the free seconds that would have covered part of it are
  // all still there.
  EXPECT_EQ(account(token)["freeRemainingSeconds"], 597.5);

  auto topup = post(token, "/v1/billing/topup", {{"kind", "topup"}, {"amountVnd", 20000}});
  ASSERT_TRUE(topup) << topup.error();
  // Creating the top-up does not fill the wallet; the money arrives only when its code is paid.
  pay((*topup)["code"]);
  // The same recording now passes. It takes the remaining 597.5 free seconds and 85 dong for the
  // other 102.5 s, leaving 20000 - 85 = 19915 in the wallet.
  auto paid = transcribe(token, long_recording);
  ASSERT_TRUE(paid) << paid.error();
  EXPECT_EQ(
      *paid,
      (api::TranscribeResponse{
          .text = "", .seconds = 700, .chargedVnd = 85, .account = local_account(0, 20000 - 85)}));
  // Read again with a separate request, to show that the charge was kept and not just reported in
  // the answer.
  EXPECT_EQ(account(token)["walletBalanceVnd"], 20000 - 85);
}

TEST_F(ServiceApi, PaymentsWaitForTheirCodeAndShowAQrImage) {
  const std::string token = sign_in();
  auto created = post(token, "/v1/billing/topup", {{"kind", "topup"}, {"amountVnd", 50000}});
  ASSERT_TRUE(created) << created.error();
  const json payment = *created;
  const std::string id = payment["paymentId"];
  const std::string code = payment["code"];
  EXPECT_TRUE(id.starts_with("pay_")) << id;
  EXPECT_EQ(payment["status"], "pending");
  EXPECT_EQ(payment["kind"], "topup");
  EXPECT_EQ(payment["amountVnd"], 50000);
  // "OL" and eight characters from an alphabet without 0, 1, I, L and O, which are easily confused
  // when a person copies the code.
  EXPECT_TRUE(std::regex_match(code, std::regex("OL[2-9A-HJKMNP-Z]{8}"))) << code;
  EXPECT_EQ(payment["qrUrl"], service->url + "/v1/billing/qr/" + id + ".png");

  // The page's <img> loads the image without a token.
  auto image = browser().Get("/v1/billing/qr/" + id + ".png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
  // Checks the eight-byte PNG signature only, not what the image encodes.
  EXPECT_TRUE(image->body.starts_with("\x89PNG\r\n\x1a\n"));

  auto poll = get(token, "/v1/billing/payment/" + id);
  ASSERT_TRUE(poll) << poll.error();
  EXPECT_EQ((*poll)["status"], "pending");
  EXPECT_EQ(pay(code),
            "paid " + code + ": 50000 VND added to the wallet, which now holds 50000 VND\n");
  // The same payment is asked for again, as a polling client would, and must now show what the
  // other process did.
  poll = get(token, "/v1/billing/payment/" + id);
  ASSERT_TRUE(poll) << poll.error();
  EXPECT_EQ((*poll)["status"], "paid");
  EXPECT_EQ(account(token)["walletBalanceVnd"], 50000);

  auto subscription = post(token, "/v1/billing/topup", {{"kind", "subscription"}});
  ASSERT_TRUE(subscription) << subscription.error();
  // The request named no amount: the service sets the subscription's price itself.
  EXPECT_EQ((*subscription)["amountVnd"], 49999);
  EXPECT_EQ((*subscription)["kind"], "subscription");
  // Taken before paying, so the 30 days are measured from just before the subscription starts. The
  // tolerance of 120 s below covers the time the command takes and the whole-second renewsAt.
  const auto before = std::chrono::system_clock::now();
  pay((*subscription)["code"]);
  const json after = account(token);
  EXPECT_EQ(after["subscription"]["active"], true);
  // Zeroed because strptime fills in only the fields that its format names.
  std::tm renews{};
  const std::string renews_at = after["subscription"]["renewsAt"];
  ASSERT_NE(strptime(renews_at.c_str(), "%Y-%m-%dT%H:%M:%SZ", &renews), nullptr) << renews_at;
  // timegm reads the fields as UTC, matching the Z in the text; mktime would shift the result by
  // the machine's time zone.
  const auto renewal = std::chrono::system_clock::from_time_t(timegm(&renews));
  EXPECT_NEAR(std::chrono::duration<double>(renewal - before).count(), 30 * 86400.0, 120.0);

  // While it runs, nothing is charged and the free seconds stay.
  auto free_ride = transcribe(token, silent_recording(3));
  ASSERT_TRUE(free_ride) << free_ride.error();
  // The wallet still holds exactly the 50000 from the top-up: paying for the subscription neither
  // added its 49999 to the wallet nor took it out.
  EXPECT_EQ(*free_ride,
            (api::TranscribeResponse{
                .text = "",
                .seconds = 3,
                .chargedVnd = 0,
                .account = local_account(600, 50000, {.active = true, .renewsAt = renews_at})}));
}

}  // namespace
}  // namespace orlune::test
