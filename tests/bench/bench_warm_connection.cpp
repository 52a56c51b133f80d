// Stop-to-text through a distant service: the upload of a 10 s recording to the fake service
// over TLS behind a relay that delays each direction by 50 ms, on a connection warmed while
// the user spoke against a cold one. The relay charges a new connection the round trip of its
// TCP handshake too, so the cold run pays both round trips a real network would. Each run gets a
// relay of its own, so no connection survives from the run before.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/warm_up.h"
#include "support/delay_relay.h"
#include "support/fake_service.h"

namespace {

using namespace orlune;

constexpr std::chrono::milliseconds kOneWay{50};
constexpr std::chrono::seconds kRelayLimit{120};

struct Setup {
  std::filesystem::path cert, key;
  std::vector<std::uint8_t> wav;
};

const Setup& setup() {
  static const Setup made = [] {
    Setup s;
    auto dir = std::filesystem::temp_directory_path() / "orlune-bench-warm";
    std::filesystem::create_directories(dir);
    s.cert = dir / "cert.pem";
    s.key = dir / "key.pem";
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        s.key.string() + "' -out '" + s.cert.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    s.wav.assign(44 + 2 * 16000 * 10, 0);  // 10 s of 16 kHz silence after a header
    return s;
  }();
  return made;
}

void stop_to_text(benchmark::State& state, bool warm) {
  const Setup& s = setup();
  test::FakeServiceOptions options;
  options.cert_file = s.cert;
  options.key_file = s.key;
  options.keep_requests = false;
  test::FakeService service(options);
  api::ClientOptions client;
  client.ca_file = s.cert.string();
  const std::string token = "bench-token";
  for (auto _ : state) {
    state.PauseTiming();
    test::DelayRelay relay(service.port(), kOneWay, kRelayLimit);
    const std::string url = "https://127.0.0.1:" + std::to_string(relay.port());
    if (warm) api::warm_up_connection(url, token, client);
    state.ResumeTiming();
    auto result = api::transcribe_with(url, token, "auto", "", s.wav, client);
    if (!result) state.SkipWithError(result.error().c_str());
  }
}

void BM_StopToTextCold(benchmark::State& state) {
  stop_to_text(state, false);
}
void BM_StopToTextWarm(benchmark::State& state) {
  stop_to_text(state, true);
}
BENCHMARK(BM_StopToTextCold)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_StopToTextWarm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
