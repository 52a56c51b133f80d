// services: none
// The service client against the fake service, which runs inside the test on 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/text.h"
#include "settings/settings.h"
#include "support/fake_service.h"
#include "support/fake_shell.h"

namespace orlune::api {
namespace {

using test::canned_reply;
using test::FakeReply;
using test::FakeService;

constexpr std::string_view kToken = "tok-123.abc";

// libcurl's own wording is asked for at run time, so the comparison holds whichever libcurl the
// test is linked with.
std::string timeout_text() {
  return curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
}

// Checks the bytes on the wire, not just the outcome. Slashes where base and path meet collapse to
// one: "///" with "///v1/account" goes out as "/v1/account", and "/" with "v1/x" as "/v1/x".
TEST(RequestJson, SendsExactRequest) {
  struct Case {
    std::string method;
    std::string base_suffix;
    std::string path;
    // No body and a JSON null are different requests: std::nullopt sends nothing and no
    // Content-Type, while a null value sends the four bytes "null" as application/json.
    std::optional<nlohmann::json> body;
    std::string target;
    std::optional<std::string> content_type;
    std::string sent_body;
  };
  const Case cases[] = {
      {"GET", "///", "///v1/account", std::nullopt, "/v1/account", std::nullopt, ""},
      {"GET", "/api/", "/v1/billing/payment/7?x=1", std::nullopt, "/api/v1/billing/payment/7?x=1",
       std::nullopt, ""},
      // The page builds kind first; members go out in byte order of their names, nested too.
      {"POST", "", "/v1/billing/topup",
       nlohmann::json::parse(R"({"kind":"topup","amountVnd":100000})"), "/v1/billing/topup",
       "application/json", R"({"amountVnd":100000,"kind":"topup"})"},
      {"POST", "/", "v1/x",
       nlohmann::json::parse(R"({"z":{"b":[1,{"y":0,"x":1}],"a":2.5},"é":1,"Z":null})"), "/v1/x",
       "application/json", R"({"Z":null,"z":{"a":2.5,"b":[1,{"x":1,"y":0}]},"é":1})"},
      {"POST", "", "/v1/billing/topup", nlohmann::json(nullptr), "/v1/billing/topup",
       "application/json", "null"},
      {"POST", "", "/v1/empty", std::nullopt, "/v1/empty", std::nullopt, ""},
      // Escaped as a URL parser would: spaces and non-ASCII never go out raw, escapes stay.
      {"GET", "", "/v1/a b/\xC3\xA9%41?q=x y&r=\xC3\xA9#", std::nullopt,
       "/v1/a%20b/%C3%A9%41?q=x%20y&r=%C3%A9%23", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // A new service for each case, so its log holds this case's request alone and requests[0] is
    // the right one.
    FakeService service;
    // The service sees the path decoded.
    service.script(percent_decode(c.target.substr(0, c.target.find('?'))), canned_reply(200, "{}"));
    auto result = request_json(service.url() + c.base_suffix, kToken, c.method, c.path, c.body);
    ASSERT_TRUE(result) << result.error();

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(kToken));
    EXPECT_EQ(r.header_count("Authorization"), 1u);
    EXPECT_EQ(r.header("Accept"), "*/*");
    // Comparing with std::nullopt asks that the header is missing altogether; one with an empty
    // value would fail.
    EXPECT_EQ(r.header("User-Agent"), std::nullopt);
    EXPECT_EQ(r.header("Content-Type"), c.content_type);
    EXPECT_EQ(r.body, c.sent_body);
    // A POST without a body must still state its length, so the "/v1/empty" case expects "0" here.
    if (c.method == "POST") {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.sent_body.size()));
    }
  }
}

// A bare text, number or null is as good an answer as an object. The "null" case must succeed with
// a null value, which is not the same as a failed result.
TEST(RequestJson, ReturnsAnyJsonValue) {
  struct Case {
    std::string answer;
    // Shows that numbers keep their kind: 2.50 becomes 2.5, 3.0 stays a float, and
    // 18446744073709551615, the largest unsigned 64-bit value, is not rounded through a double.
    std::string value;  // the value written back compactly, members sorted
  };
  const Case cases[] = {
      {" \n{\"b\":1,\"a\":{\"d\":2.50,\"c\":[1,-2,3.0]},\"big\":18446744073709551615}\r\n",
       R"({"a":{"c":[1,-2,3.0],"d":2.5},"b":1,"big":18446744073709551615})"},
      {R"("pending")", R"("pending")"},
      {"null", "null"},
      {"[true,{}]", "[true,{}]"},
      {"12", "12"},
  };
  FakeService service;
  for (const auto& c : cases) {
    service.script("/v1/value", canned_reply(200, c.answer));
    auto result = request_json(service.url(), kToken, "GET", "/v1/value", std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), c.value);
  }
}

// A status outside success gives "api error", the status and the body; a 200 or 204 whose body is
// not JSON gives "bad response", the reader's description and the body. Bytes that are not UTF-8
// show up as U+FFFD in both.
TEST(RequestJson, FailsWithStatusAndBodyTexts) {
  struct Case {
    FakeReply answer;
    std::string starts;
    std::string ends;
  };
  // Makes an answer whose body stops after 3 bytes. Those bytes must not surface in the error: the
  // cut 503 has to end right after "api error 503: ", without the start of "Service down".
  auto cut = [](int status, std::string body) {
    auto r = canned_reply(status, std::move(body));
    r.pause_after = 3;
    r.cut = true;
    return r;
  };
  // A dash with a space on each side, between the JSON reader's description and the body. With an
  // empty body the error ends in the separator itself, so those cases expect just this.
  const std::string em = " \u2014 ";
  const Case cases[] = {
      {canned_reply(404, "Not here", "text/plain"), "api error 404: Not here",
       "api error 404: Not here"},
      {canned_reply(500, ""), "api error 500: ", "api error 500: "},
      {canned_reply(502, "bad \xFF gateway", "text/plain"), "api error 502: bad \uFFFD gateway",
       "api error 502: bad \uFFFD gateway"},
      {canned_reply(401, R"({"error":"unauthorized"})"),
       R"(api error 401: {"error":"unauthorized"})", R"(api error 401: {"error":"unauthorized"})"},
      // A body that breaks off counts as empty; the status still decides.
      {cut(503, "Service down"), "api error 503: ", "api error 503: "},
      {cut(200, R"({"ok":true})"), "bad response: ", em},
      {canned_reply(200, ""), "bad response: ", em},
      {canned_reply(204, ""), "bad response: ", em},
      {canned_reply(200, "{} x"), "bad response: ", em + "{} x"},
      {canned_reply(200, "\xC3 oops"), "bad response: ", em + "\uFFFD oops"},
  };
  FakeService service;
  for (const auto& c : cases) {
    service.script("/v1/account", c.answer);
    auto result = request_json(service.url(), kToken, "GET", "/v1/account", std::nullopt);
    ASSERT_FALSE(result) << c.answer.body;
    EXPECT_TRUE(result.error().starts_with(c.starts)) << result.error();
    EXPECT_TRUE(result.error().ends_with(c.ends)) << result.error();
    if (c.starts == "bad response: ") {  // the JSON reader's description sits in between
      // The start is 14 bytes and the separator 5, so with an empty body the error must be longer
      // than 29 bytes. That proves a description is there without fixing its wording, which
      // belongs to the JSON library.
      EXPECT_GT(result.error().size(), c.starts.size() + c.ends.size() + 10) << result.error();
    }
  }
}

// Neither address nor token is passed to authed_request; both must come from what was stored
// through the same handle. The order matters: the signed-out call is made before a token is saved.
TEST(AuthedRequest, UsesStoredAddressAndToken) {
  FakeService service;
  test::FakeShell shell;
  auto app = shell.handle();
  auto settings = settings::load_settings(app);
  // The slash at the end is stored on purpose; the target checked at the end has to be
  // "/v1/account" all the same.
  settings.apiBaseUrl = service.url() + "/";
  ASSERT_TRUE(settings::save_settings(app, settings));

  auto signed_out = authed_request(app, "GET", "/v1/account", std::nullopt);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "not signed in");
  // Checked before the signed-in call, while an empty log can still prove that the missing token
  // stopped the request before it was sent.
  EXPECT_TRUE(service.requests().empty());

  ASSERT_TRUE(settings::save_token(app, "stored-token"));
  auto account = authed_request(app, "GET", "/v1/account", std::nullopt);
  ASSERT_TRUE(account) << account.error();
  // Nothing is scripted for this path, so the balance is that of the fake service's built-in
  // account.
  EXPECT_EQ((*account)["walletBalanceVnd"], 50000);
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/account");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer stored-token");
}

// Runs each bad pair through both the JSON call and the upload, since either would carry the
// token. A line break in a token matters most: it would end the Authorization header and start
// another one.
TEST(ServiceClient, SendsNothingWithoutUsableTokenOrAddress) {
  FakeService service;
  const std::string control_message =
      "the session token contains a control character and cannot be sent";
  struct Case {
    std::string base;
    std::string token;
    std::string error;  // empty: libcurl's URL error
  };
  // The token with a NUL is built with its length, 5, because a plain literal would stop at "nul"
  // and pass as valid. The "localhost:" case keeps only the port of the service's address, so the
  // part before the colon could be taken for a scheme.
  const Case cases[] = {
      {service.url(), "", "not signed in"},
      {service.url(), "abc\r\nX-Injected: 1", control_message},
      {service.url(), "tab\there", control_message},
      {service.url(), std::string("nul\0x", 5), control_message},
      {service.url(), "del\x7F", control_message},
      {"", "tok", ""},
      // One slip in the settings: without its scheme libcurl would guess plain http and send
      // the token and the recording unencrypted.
      {service.url().substr(std::string("http://").size()), "tok", ""},
      {"localhost:" + service.url().substr(service.url().rfind(':') + 1), "tok", ""},
      {"ftp://127.0.0.1:1", "tok", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("base '" + c.base + "' token '" + c.token + "'");
    auto json = request_json(c.base, c.token, "GET", "/v1/account", std::nullopt);
    auto upload = transcribe(c.base, c.token, "vi", "p", std::vector<std::uint8_t>(64, 1));
    ASSERT_FALSE(json);
    ASSERT_FALSE(upload);
    // Only a word of libcurl's message is looked for, as its wording varies; "rotocol" matches
    // with a capital or a small first letter.
    if (c.error.empty()) {
      // libcurl's description of what is wrong with the address.
      for (const auto& error : {json.error(), upload.error()})
        EXPECT_TRUE(error.find("URL") != std::string::npos ||
                    error.find("scheme") != std::string::npos ||
                    error.find("rotocol") != std::string::npos)
            << error;
    } else {
      EXPECT_EQ(json.error(), c.error);
      EXPECT_EQ(upload.error(), c.error);
    }
  }
  // One service is shared by the cases, so this single look at the end covers both calls of every
  // one of them.
  EXPECT_TRUE(service.requests().empty());
}

TEST(ServiceClient, ConnectionFailureGivesClientDescription) {
  std::string url;
  { url = FakeService().url(); }  // a port nobody listens on any more
  // The service was a temporary, gone at the end of the statement that copied its address, so the
  // port is closed by now.
  auto result = request_json(url, kToken, "GET", "/v1/account", std::nullopt);
  ASSERT_FALSE(result);
  // The first letter is left off so that both "Connect" and "connect" match.
  EXPECT_NE(result.error().find("onnect"), std::string::npos) << result.error();
}

// The first limit runs until the headers are in, the upload included; the second covers the body.
// In each failing case only the limit under test is short, 400 ms, and the other is 20 s.
TEST(ServiceClient, EachPhaseHasItsOwnTimeLimit) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    FakeReply answer;
    bool upload;  // a transcription whose upload the service does not read
    ClientOptions options;
    bool succeeds;
    std::string error_start;  // of the failure
  };
  auto stalled_headers = canned_reply(200, "{}");
  // A delay of 10 s lies between the two limits. If the 20 s one were applied to this phase by
  // mistake, the answer would arrive and the call would succeed instead of failing.
  stalled_headers.delay = milliseconds(10000);
  auto stalled_body = canned_reply(200, R"({"a":1})");
  // The body stops after its first 2 bytes, once the status and headers have gone out.
  stalled_body.pause_after = 2;
  stalled_body.pause = milliseconds(10000);
  // Each phase takes most of its own limit: only a total limit over both would trip.
  auto slow_phases = canned_reply(200, R"({"a":1})");
  // 1200 ms before the headers and 1200 ms within the body each fit a limit of 2000 ms, but
  // together they make 2400 ms, so a single limit over the whole call would fail this case.
  slow_phases.delay = milliseconds(1200);
  slow_phases.pause_after = 2;
  slow_phases.pause = milliseconds(1200);

  const Case cases[] = {
      {"headers",
       stalled_headers,
       false,
       {milliseconds(400), milliseconds(20000), ""},
       false,
       timeout_text()},
      {"upload",
       stalled_headers,
       true,
       {milliseconds(400), milliseconds(20000), ""},
       false,
       timeout_text()},
      // Once the headers are in, a body that stalls counts as empty and the status decides.
      {"body",
       stalled_body,
       false,
       {milliseconds(20000), milliseconds(400), ""},
       false,
       "bad response: "},
      {"both slow", slow_phases, false, {milliseconds(2000), milliseconds(2000), ""}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    // Both paths get the same answer, so the upload flag only chooses which call is made.
    service.script("/v1/account", c.answer);
    service.script("/v1/transcribe", c.answer);
    if (c.upload) {
      // Far more than the socket buffers hold, so the upload itself stalls.
      auto upload = transcribe_with(service.url(), kToken, "auto", "",
                                    std::vector<std::uint8_t>(24 << 20, 7), c.options);
      ASSERT_FALSE(upload);
      // A timed-out upload fails with libcurl's text and nothing added, so the whole error is
      // compared and not just its start.
      EXPECT_EQ(upload.error(), c.error_start);
      continue;
    }
    auto result =
        request_json(service.url(), kToken, "GET", "/v1/account", std::nullopt, c.options);
    if (c.succeeds) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->dump(), R"({"a":1})");
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    }
  }
}

TEST(ServiceClient, RefusesSelfSignedCertificate) {
  const char* root = std::getenv("ORLUNE_TEST_ROOT");
  auto dir = std::filesystem::path(root ? root : std::filesystem::temp_directory_path().c_str()) /
             "api-tls";
  std::filesystem::create_directories(dir);
  auto cert = dir / "cert.pem", key = dir / "key.pem";
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
  // Needs the openssl program on the PATH; without the two files there is no TLS service to start.
  ASSERT_EQ(std::system(command.c_str()), 0);

  test::FakeServiceOptions tls;
  tls.cert_file = cert;
  tls.key_file = key;
  FakeService service(tls);
  ASSERT_TRUE(service.url().starts_with("https://"));

  auto refused = request_json(service.url(), kToken, "GET", "/v1/account", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
  // The refusal has to come during the handshake, before any HTTP is sent, so the token never left
  // the client.
  EXPECT_TRUE(service.requests().empty());

  // The same service is reached once its certificate is the one trusted.
  ClientOptions trusting;
  // The certificate is its own issuer, so naming it as the CA file is enough to make the check
  // pass. Checking stays on.
  trusting.ca_file = cert.string();
  auto trusted = request_json(service.url(), kToken, "GET", "/v1/account", std::nullopt, trusting);
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_TRUE(trusted->contains("walletBalanceVnd"));
  // The count is one, not two: the refused call left no request behind.
  EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
}  // namespace orlune::api
