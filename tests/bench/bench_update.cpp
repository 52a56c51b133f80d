// The updater on a 50 MB release archive served over HTTPS on 127.0.0.1: signature
// verification beside the minisign command-line tool on the same file, and, in a fresh process
// of its own, the peak memory that download + verification + install add (goal: at most 1.2x
// the archive's size) with the install's wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process.h"
#include "support/update_fixtures.h"
#include "update/download.h"
#include "update/install.h"
#include "update/minisign.h"

extern char** environ;

namespace {

using orlune::bench::run;
using orlune::bench::spawn;
using orlune::bench::status_kb;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orlune::test::ArchiveEntry;
using Kind = ArchiveEntry::Kind;

constexpr std::size_t kBlobBytes = 50'000'000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A bundle whose one large file gzip cannot shrink, so the archive is about 50 MB.
std::vector<std::uint8_t> make_archive(const std::string& version) {
  std::mt19937_64 random(11);
  std::string blob(kBlobBytes, '\0');
  for (std::size_t i = 0; i + 8 <= blob.size(); i += 8) {
    std::uint64_t v = random();
    std::memcpy(blob.data() + i, &v, 8);
  }
  return orlune::test::make_tar_gz({{"orlune", Kind::Folder, "", 0755},
                                    {"orlune/.orlune-bundle", Kind::File, ""},
                                    {"orlune/bin/orlune", Kind::File, "#!/bin/sh\n", 0755},
                                    {"orlune/VERSION", Kind::File, version},
                                    {"orlune/share/blob", Kind::File, std::move(blob)}});
}

struct Setup {
  orlune::test::TempDir dir;
  fs::path archive_file, cert;
  orlune::test::MinisignKeys keys;
  std::vector<std::uint8_t> archive;
  std::string pubkey, signature;  // base64 of the two minisign files, as the manifest has them
};
Setup* setup = nullptr;

// Takes turns with `minisign -V` within each iteration, so both see the same machine load. The
// program's verification starts from the archive in memory (where the download leaves it);
// minisign reads the file, which the page cache holds after the first turn.
void BM_VerifyBesideMinisign(benchmark::State& state) {
  double ours_s = 0, cli_s = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto verified = orlune::update::verify_release(setup->pubkey, setup->signature, setup->archive);
    const double ours = seconds_since(start);
    if (!verified) {
      state.SkipWithError(verified.error().c_str());
      break;
    }
    auto cli_start = Clock::now();
    if (run({"minisign", "-V", "-q", "-p", setup->keys.public_key.string(), "-m",
             setup->archive_file.string()}) != 0) {
      state.SkipWithError("minisign -V failed");
      break;
    }
    cli_s += seconds_since(cli_start);
    ours_s += ours;
    state.SetIterationTime(ours);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_s / n * 1000;
  state.counters["minisign_cli_ms"] = cli_s / n * 1000;
  state.counters["ours_over_cli"] = cli_s > 0 ? ours_s / cli_s : 0;
  state.counters["archive_MB"] = static_cast<double>(setup->archive.size()) / 1e6;
}

BENCHMARK(BM_VerifyBesideMinisign)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The probe, in a fresh process: one download + verification + install, printing the
// archive's size, how far the peak resident memory rose above what the process held before,
// and the install's and the whole run's wall times.
int memory_probe(const std::string& url, const std::string& ca, const std::string& pubkey,
                 const std::string& signature, const fs::path& bundle) {
  orlune::api::ClientOptions http;
  http.ca_file = ca;
  http.body_limit = std::chrono::minutes(5);
  auto none = [](nlohmann::ordered_json) {};
  // Loads libcurl's and the TLS library's code and state first, as a running program has.
  if (auto warm = orlune::update::download_release({url + "/small", "bench"}, http, none); !warm)
    return std::cerr << warm.error() << "\n", 1;
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak at the current size
  const long before_kb = status_kb("VmRSS:");
  auto start = Clock::now();
  auto archive = orlune::update::download_release({url + "/release", "bench"}, http, none);
  if (!archive) return std::cerr << archive.error() << "\n", 1;
  if (auto verified = orlune::update::verify_release(pubkey, signature, *archive); !verified)
    return std::cerr << verified.error() << "\n", 1;
  auto install_start = Clock::now();
  auto installed = orlune::update::install_bundle(
      *archive, {.bundle = bundle, .fallback_staging = bundle.parent_path() / "fallback"});
  if (!installed) return std::cerr << installed.error() << "\n", 1;
  const double install_s = seconds_since(install_start), total_s = seconds_since(start);
  const long peak_kb = status_kb("VmHWM:");
  std::cout << archive->size() << ' ' << (peak_kb - before_kb) * 1024 << ' ' << install_s << ' '
            << total_s << '\n';
  return 0;
}

void report_memory(const std::string& url, const fs::path& bundle) {
  fs::create_directories(bundle);
  orlune::test::write_bytes(bundle / ".orlune-bundle", {});
  int out[2];
  if (pipe(out) != 0) return;
  // One short line: the pipe holds it until the probe has ended.
  int code = run({fs::read_symlink("/proc/self/exe").string(), "--memory-probe", url,
                  setup->cert.string(), setup->pubkey, setup->signature, bundle.string()},
                 out[1]);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  double archive_bytes = 0, added_bytes = 0, install_s = 0, total_s = 0;
  std::istringstream(text) >> archive_bytes >> added_bytes >> install_s >> total_s;
  if (code != 0 || archive_bytes <= 0) {
    std::printf("update memory: probe failed\n");
    return;
  }
  std::printf(
      "update memory: archive %.1f MB, added peak %.1f MB (%.3fx the archive; goal <= 1.2x)\n"
      "update time: install %.0f ms, download + verify + install %.0f ms\n",
      archive_bytes / 1e6, added_bytes / 1e6, added_bytes / archive_bytes, install_s * 1000,
      total_s * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string_view(argv[1]) == "--memory-probe")
    return memory_probe(argv[2], argv[3], argv[4], argv[5], argv[6]);

  Setup s;
  setup = &s;
  s.cert = s.dir.path / "cert.pem";
  const fs::path key = s.dir.path / "key.pem";
  if (run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
           "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out", s.cert.string()}) != 0)
    return std::fprintf(stderr, "bench_update: openssl failed\n"), 1;
  fs::create_directories(s.dir.path / "keys");
  s.keys = orlune::test::make_minisign_keys(s.dir.path / "keys");
  s.archive = make_archive("0.2.0");
  s.archive_file = s.dir.path / "orlune.tar.gz";
  orlune::test::write_bytes(s.archive_file, s.archive);
  s.pubkey = orlune::test::base64(orlune::test::read_text(s.keys.public_key));
  s.signature = orlune::test::base64(orlune::test::minisign_sign(s.keys, s.archive_file));

  httplib::SSLServer server(s.cert.c_str(), key.c_str());
  const std::string body(s.archive.begin(), s.archive.end());
  server.Get("/release", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/gzip");
  });
  server.Get("/small", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1024, 'x'), "application/gzip");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  report_memory("https://127.0.0.1:" + std::to_string(port), s.dir.path / "apps/orlune");
  server.stop();
  serving.join();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
