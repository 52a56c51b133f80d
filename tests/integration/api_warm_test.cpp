// services: none
// The connection kept open for the upload, against the fake service on 127.0.0.1 over TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/warm_up.h"
#include "settings/settings.h"
#include "support/fake_service.h"
#include "support/fake_shell.h"

namespace orlune::api {
namespace {

using test::FakeService;

constexpr std::string_view kToken = "tok-123.abc";

// A throwaway certificate for 127.0.0.1, made once for the whole file.
struct Tls {
  std::filesystem::path cert, key;
};

const Tls& tls() {
  // A static local is built on the first call only, so openssl runs once and the services and
  // clients of all tests here share one certificate.
  static const Tls made = [] {
    const char* root = std::getenv("ORLUNE_TEST_ROOT");
    auto dir = std::filesystem::path(root ? root : std::filesystem::temp_directory_path()) /
               "api-warm-tls";
    std::filesystem::create_directories(dir);
    Tls t{dir / "cert.pem", dir / "key.pem"};
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        t.key.string() + "' -out '" + t.cert.string() + "' 2>/dev/null";
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // one.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return t;
  }();
  return made;
}

test::FakeServiceOptions tls_service(int port = 0) {
  test::FakeServiceOptions options;
  options.cert_file = tls().cert;
  options.key_file = tls().key;
  options.port = port;
  return options;
}

ClientOptions trusting() {
  ClientOptions options;
  // The certificate signs itself, so a client without this file would refuse the service during
  // the handshake.
  options.ca_file = tls().cert.string();
  return options;
}

std::vector<std::uint8_t> small_wav() {
  // Twelve bytes are enough, as the fake service does not need real audio. The 36 is the character
  // '$', which is why the uploaded part is later compared with "RIFF$" and three NULs.
  return {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'};
}

TEST(WarmConnection, UploadAndPageCallsReuseTheWarmedConnection) {
  FakeService service(tls_service());
  // The three calls get the same address and the same TLS options; libcurl does not reuse a
  // connection for a request whose TLS settings differ.
  warm_up_connection(service.url(), kToken, trusting());
  ASSERT_EQ(service.accepted_connections(), 1u);
  auto warm = service.requests();
  ASSERT_EQ(warm.size(), 1u);
  EXPECT_EQ(warm[0].method, "HEAD");
  EXPECT_FALSE(warm[0].header("Authorization")) << "the warm-up carries no token";

  auto upload = transcribe_with(service.url(), kToken, "auto", "", small_wav(), trusting());
  ASSERT_TRUE(upload) << upload.error();
  auto account =
      request_json(service.url(), kToken, "GET", "/v1/account", std::nullopt, trusting());
  ASSERT_TRUE(account) << account.error();

  // Still one connection after three requests (HEAD, upload, GET), so neither later call did a
  // handshake of its own.
  EXPECT_EQ(service.accepted_connections(), 1u);
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/v1/transcribe");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + std::string(kToken));
  auto parts = test::split_multipart(requests[1]);
  ASSERT_TRUE(parts);
  // The length is given because the text contains NULs and would otherwise end after "RIFF$".
  EXPECT_EQ((*parts)[0].data, std::string("RIFF$\0\0\0WAVE", 12));
}

// The program's own path: the stored address and token decide, and nothing connects
// without a token.
TEST(WarmConnection, OpensOneConnectionOnlyWhenATokenIsStored) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    // Also the number of requests expected, since a warm-up sends exactly one on its connection.
    std::size_t connections;
  };
  for (const auto& c : std::vector<Case>{{"no token", std::nullopt, 0},
                                         {"empty token", "", 0},
                                         {"signed in", std::string(kToken), 1}}) {
    FakeService service(tls_service());
    test::FakeShell shell;
    auto app = shell.handle();
    auto settings = settings::Settings::defaults();
    settings.apiBaseUrl = service.url();
    ASSERT_TRUE(settings::save_settings(app, settings));
    // Written straight into the fake credentials, so "no token" leaves no entry at all while
    // "empty token" leaves an empty one.
    if (c.token) shell.credentials["session_token"] = *c.token;

    const std::atomic<bool> recording = false;
    // The recording flag is false from the start, so the call has to warm the connection once and
    // then return instead of staying in a loop.
    keep_connection_warm(app, recording, trusting());
    EXPECT_EQ(service.accepted_connections(), c.connections) << c.name;
    EXPECT_EQ(service.requests().size(), c.connections) << c.name;
  }
  FakeService service(tls_service());
  EXPECT_FALSE(warm_up_connection(service.url(), "", trusting()));
  EXPECT_EQ(service.accepted_connections(), 0u);
}

// The service restarted while the user spoke: the warmed connection is dead, and the upload
// notices and connects anew instead of failing.
TEST(WarmConnection, UploadRecoversWhenTheServiceClosedTheWarmedConnection) {
  // Lives outside the block because the second service must listen on the same port: only with an
  // unchanged address would the client try the dead connection first.
  int port = 0;
  {
    FakeService first(tls_service());
    port = first.port();
    warm_up_connection(first.url(), kToken, trusting());
    // Makes sure there was a warmed connection to lose; otherwise the upload below would pass by
    // simply connecting for the first time.
    ASSERT_EQ(first.accepted_connections(), 1u);
  }  // the service closes every connection as it stops

  FakeService restarted(tls_service(port));
  auto upload = transcribe_with(restarted.url(), kToken, "auto", "", small_wav(), trusting());
  ASSERT_TRUE(upload) << upload.error();
  EXPECT_EQ(upload->text, "xin chào");
  EXPECT_EQ(restarted.accepted_connections(), 1u);
  // One request on one new connection: the recovery must not deliver the recording twice.
  EXPECT_EQ(restarted.requests().size(), 1u);
}

}  // namespace
}  // namespace orlune::api
