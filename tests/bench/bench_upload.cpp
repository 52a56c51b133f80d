// Upload of a 10-minute 48 kHz mono 16-bit WAV to the fake service, running as its own process
// on 127.0.0.1: the client's wall time beside the curl command-line tool sending the same file
// as the same multipart form, and the added peak memory of the uploading process, measured in
// a fresh process of its own (goal: at most 1.1x the WAV's size, which means no copy).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/client.h"
#include "audio/wav.h"
#include "bench/process.h"
#include "support/eventually.h"
#include "support/wav_builder.h"

namespace {

using orlune::bench::spawn;
using orlune::bench::status_kb;

constexpr std::string_view kToken = "bench-token";
constexpr std::uint32_t kSampleRate = 48000;
constexpr std::uint32_t kSeconds = 600;

std::vector<std::uint8_t> make_wav(std::uint32_t seconds) {
  std::vector<std::int16_t> samples(std::size_t{kSampleRate} * seconds);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] =
        static_cast<std::int16_t>(std::sin(2 * M_PI * 440.0 * double(i) / kSampleRate) * 8000);
  return orlune::test::pcm16_wav(kSampleRate, samples);
}

// The same recording as the program holds it when the stop key is pressed: reduced while it
// was captured, in blocks the upload reads where they lie.
orlune::ByteChunks recorded_wav(std::uint32_t seconds) {
  auto writer = orlune::audio::start_wav_mono16(1, kSampleRate);
  std::vector<float> buffer(kSampleRate / 100);  // one 10 ms buffer
  for (std::size_t i = 0; i < std::size_t{seconds} * kSampleRate; i += buffer.size()) {
    for (std::size_t j = 0; j < buffer.size(); ++j)
      buffer[j] = static_cast<float>(std::sin(2 * M_PI * 440.0 * double(i + j) / kSampleRate) *
                                     8000.0 / 32767.0);
    orlune::audio::append_wav_samples(writer, buffer);
  }
  auto wav = orlune::audio::finish_wav(std::move(writer));
  return wav ? std::move(*wav) : orlune::ByteChunks{};
}

// The probe: one upload in this fresh process, printing the WAV's size and how far the peak
// resident memory rose above what the process held before the WAV existed.
int memory_probe(const std::string& url) {
  // Loads libcurl's and the TLS library's code and state first, as a running program has.
  auto warm = orlune::api::transcribe(url, kToken, "auto", "", recorded_wav(1));
  if (!warm) return std::cerr << warm.error() << "\n", 1;
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak at the current size
  const long before_kb = status_kb("VmRSS:");
  auto wav = recorded_wav(kSeconds);
  const std::size_t size = wav.size();
  auto result = orlune::api::transcribe(url, kToken, "auto", "", std::move(wav));
  if (!result) return std::cerr << result.error() << "\n", 1;
  const long peak_kb = status_kb("VmHWM:");
  std::cout << size << ' ' << (peak_kb - before_kb) * 1024 << '\n';
  return 0;
}

struct Setup {
  std::filesystem::path dir;
  std::filesystem::path wav_file;
  std::vector<std::uint8_t> wav;
  std::string url;
  pid_t service = -1;
};
Setup* setup = nullptr;

bool curl_upload() {
  const std::string form =
      "audio=@" + setup->wav_file.string() + ";filename=recording.wav;type=audio/wav";
  pid_t pid = spawn({"curl", "-sS", "--fail", "-o", "/dev/null", "-H",
                     "Authorization: Bearer " + std::string(kToken), "-H", "Expect:", "-F", form,
                     setup->url + "/v1/transcribe"});
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Client and curl take turns within each iteration, so both see the same machine load. The
// benchmark's time is the client's; the counters give both means and their ratio.
void BM_UploadClientBesideCurl(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double client_s = 0, curl_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto wav = recorded_wav(kSeconds);  // the client consumes its recording
    state.ResumeTiming();
    auto start = Clock::now();
    auto result = orlune::api::transcribe(setup->url, kToken, "auto", "", std::move(wav));
    auto client_done = Clock::now();
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    if (!curl_upload()) {
      state.SkipWithError("curl failed");
      break;
    }
    auto curl_done = Clock::now();
    const double client = std::chrono::duration<double>(client_done - start).count();
    client_s += client;
    curl_s += std::chrono::duration<double>(curl_done - client_done).count();
    state.SetIterationTime(client);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["client_ms"] = client_s / n * 1000;
  state.counters["curl_cli_ms"] = curl_s / n * 1000;
  state.counters["client_over_curl"] = curl_s > 0 ? client_s / curl_s : 0;
  state.counters["wav_MB"] = static_cast<double>(setup->wav.size()) / 1e6;
}

BENCHMARK(BM_UploadClientBesideCurl)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

bool start_service(Setup& s) {
  auto url_file = s.dir / "url";
  s.service =
      spawn({ORLUNE_BINARY_DIR "/tests/orlune_fake_service", "--url-file", url_file.string()});
  if (s.service < 0) return false;
  orlune::test::eventually([&] { return std::filesystem::exists(url_file); });
  std::ifstream(url_file) >> s.url;
  return !s.url.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--memory-probe") return memory_probe(argv[2]);

  Setup s;
  char dir_template[] = "/tmp/orlune-bench-upload.XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  s.dir = dir_template;
  s.wav = make_wav(kSeconds);
  s.wav_file = s.dir / "recording.wav";
  std::ofstream(s.wav_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(s.wav.data()),
             static_cast<std::streamsize>(s.wav.size()));
  setup = &s;

  int code = 1;
  if (start_service(s)) {
    int out[2];
    if (pipe(out) == 0) {
      pid_t probe =
          spawn({std::filesystem::read_symlink("/proc/self/exe").string(), "--memory-probe", s.url},
                out[1]);
      close(out[1]);
      std::string text;
      char buf[256];
      for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
      close(out[0]);
      int status = 0;
      waitpid(probe, &status, 0);
      double wav_bytes = 0, added_bytes = 0;
      std::istringstream(text) >> wav_bytes >> added_bytes;
      if (wav_bytes > 0)
        std::printf(
            "upload memory: WAV %.1f MB, added peak %.1f MB (%.3fx the WAV; goal <= 1.1x)\n",
            wav_bytes / 1e6, added_bytes / 1e6, added_bytes / wav_bytes);
      else
        std::printf("upload memory: probe failed\n");
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    code = 0;
  } else {
    std::fprintf(stderr, "bench_upload: the fake service did not start\n");
  }
  if (s.service > 0) {
    kill(s.service, SIGTERM);
    waitpid(s.service, nullptr, 0);
  }
  std::filesystem::remove_all(s.dir);
  return code;
}
