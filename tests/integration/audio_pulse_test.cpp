// services: pulse
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/dictation.h"
#include "app/recording.h"
#include "audio/wav.h"
#include "audio/worker.h"
#include "platform/linux/pulse/pulse_capture.h"
#include "settings/preferences.h"
#include "settings/settings.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/fake_service.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/wav_builder.h"
#include "support/wav_reader.h"

extern char** environ;

namespace orlune::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using app::AppHandle;
using app::AppState;
using app::finish_recording;
using app::start_recording;
using test::eventually;
using test::read_file;
using test::test_root;

// Runs a command line with a time limit and returns its standard output.
std::string run(const std::string& command) {
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(test::kHangLimit);
  auto result = test::run_command("timeout " + std::to_string(limit.count()) + " " + command);
  EXPECT_EQ(result.status, 0) << command;
  return result.out;
}

// Standard error redirected to a file that the test can read while it runs.
class StderrFile {
 public:
  StderrFile() : path_(test_root() / ("stderr-" + std::to_string(counter_++))) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;
  std::string text() const { return read_file(path_); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
  int saved_ = -1;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A virtual microphone fed through a FIFO, in the sample spec it is given.
struct PipeSource {
  std::string name;
  fs::path fifo;
  std::string module;

  PipeSource(std::string source_name, const std::string& format, int rate, int channels)
      : name(std::move(source_name)), fifo(test_root() / (name + ".fifo")) {
    module = run("pactl load-module module-pipe-source source_name=" + name +
                 " file=" + fifo.string() + " format=" + format + " rate=" + std::to_string(rate) +
                 " channels=" + std::to_string(channels));
    while (!module.empty() && module.back() == '\n') module.pop_back();
  }
  ~PipeSource() { unload(); }
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  void make_default() const { run("pactl set-default-source " + name); }
  void unload() {
    if (!module.empty()) run("pactl unload-module " + std::exchange(module, ""));
  }

  // Writes everything, or fails after the hang limit without progress (the source reads the
  // FIFO only while it runs).
  bool write(const void* data, std::size_t size) const {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(test::kHangLimit.count())) <= 0) break;
      const ssize_t n = ::write(fd, bytes, size);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        break;
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    // Wait until the source has read it all: the pipe holds up to 64 KiB.
    int unread = 0;
    eventually([&] { return ioctl(fd, FIONREAD, &unread) != 0 || unread == 0; });
    ::close(fd);
    return size == 0 && unread == 0;
  }
};

// `seconds` of a 440 Hz sine at half scale on the first channel and a quieter 1000 Hz one on
// every other channel, then a short silence that pushes it through the source.
template <typename T>
std::vector<T> test_signal(int rate, int channels, double seconds) {
  auto scale = [](double x) {
    if constexpr (std::is_same_v<T, float>)
      return static_cast<float>(x);
    else
      return static_cast<T>(std::lround(x * 32768.0));
  };
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<T> out;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    out.push_back(scale(0.5 * std::sin(2 * std::numbers::pi * 440 * t)));
    for (int c = 1; c < channels; ++c)
      out.push_back(scale(0.25 * std::sin(2 * std::numbers::pi * 1000 * t)));
  }
  out.resize(out.size() + static_cast<std::size_t>(rate * channels / 5), T{});
  return out;
}

// Share of a half-scale sine's samples above a tenth of full scale: |sin| > 0.2.
const double kLoudShare = 1.0 - 2.0 / std::numbers::pi * std::asin(0.2);

struct Tone {
  std::size_t loud_samples = 0;  // samples above a tenth of full scale
  double frequency = 0;          // from zero crossings between the first and last loud sample
  int peak = 0;
};

Tone analyse(const std::vector<std::int16_t>& pcm, int rate) {
  Tone tone;
  std::size_t first = pcm.size(), last = 0;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    tone.peak = std::max(tone.peak, std::abs(static_cast<int>(pcm[i])));
    if (std::abs(pcm[i]) > 3276) {
      ++tone.loud_samples;
      first = std::min(first, i);
      last = i;
    }
  }
  if (first >= last) return tone;
  int crossings = 0;
  int sign = 0;
  for (std::size_t i = first; i <= last; ++i) {
    const int s = pcm[i] > 0 ? 1 : (pcm[i] < 0 ? -1 : 0);
    if (s != 0 && sign != 0 && s != sign) ++crossings;
    if (s != 0) sign = s;
  }
  tone.frequency = crossings / 2.0 / (static_cast<double>(last - first) / rate);
  return tone;
}

// The real capture layer, counting the samples it has handed over: a test waits for its
// signal to reach the recorder instead of guessing how long the trip through the server takes.
struct CountingDevice final : shell::InputDevice {
  CountingDevice(std::unique_ptr<shell::InputDevice> real,
                 std::shared_ptr<std::atomic<std::size_t>> count)
      : inner(std::move(real)), delivered(std::move(count)) {}
  Result<shell::SupportedStreamConfig> default_input_config() override {
    return inner->default_input_config();
  }
  Result<std::unique_ptr<shell::InputStream>> build_input_stream(
      const shell::StreamConfig& config, shell::DataCallback on_data,
      shell::ErrorCallback on_error) override {
    auto counted = std::visit(
        [&](auto& deliver) -> shell::DataCallback {
          using Deliver = std::decay_t<decltype(deliver)>;
          return Deliver([deliver, count = delivered](auto samples) {
            deliver(samples);
            *count += samples.size();
          });
        },
        on_data);
    return inner->build_input_stream(config, std::move(counted), std::move(on_error));
  }
  std::unique_ptr<shell::InputDevice> inner;
  std::shared_ptr<std::atomic<std::size_t>> delivered;
};

struct Counting final : shell::CaptureHost {
  Counting(Ref<shell::CaptureHost> real, std::shared_ptr<std::atomic<std::size_t>> count)
      : inner(std::move(real)), delivered(std::move(count)) {}
  Result<std::unique_ptr<shell::InputDevice>> default_input_device() override {
    auto device = inner->default_input_device();
    if (!device || !*device) return device;
    return std::make_unique<CountingDevice>(std::move(*device), delivered);
  }
  Result<std::unique_ptr<shell::InputDevice>> input_device(const std::string& name) override {
    auto device = inner->input_device(name);
    if (!device || !*device) return device;
    return std::make_unique<CountingDevice>(std::move(*device), delivered);
  }
  Ref<shell::CaptureHost> inner;
  std::shared_ptr<std::atomic<std::size_t>> delivered;
};

// A worker on the real capture layer, as start-up makes it.
struct Worker {
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::size_t>> delivered =
      std::make_shared<std::atomic<std::size_t>>(0);
  AudioChannel::Sender tx;

  Worker() {
    auto [sender, receiver] = AudioChannel::make();
    tx = std::move(sender);
    EXPECT_TRUE(spawn_audio_worker(
        std::move(receiver), recording,
        make_ref<Counting>(platform::linux::make_pulse_capture_host(), delivered)));
  }

  // The samples the recorder has received so far.
  std::size_t received() const { return *delivered; }
  // Waits until it has received `count` in all.
  bool has_received(std::size_t count) const {
    return eventually([&] { return *delivered >= count; });
  }
  ~Worker() { tx.send(Cancel{}); }

  bool start() {
    tx.send(Start{});
    return eventually([&] { return recording->load(); });
  }
  // Stop and its reply, or nothing after the hang limit.
  std::optional<WavResult> stop() {
    auto [reply_tx, reply_rx] = WavReplyChannel::make();
    tx.send(Stop{std::move(reply_tx)});
    auto promise = std::make_shared<std::promise<std::optional<WavResult>>>();
    auto reply = promise->get_future();
    std::thread([promise, rx = std::move(reply_rx)]() mutable {
      promise->set_value(rx.recv());
    }).detach();
    if (reply.wait_for(test::kHangLimit) != std::future_status::ready) return std::nullopt;
    return reply.get();
  }
};

struct Spec {
  const char* format;
  int rate;
  int channels;
};

// The test signal in the source's own sample format, little-endian.
std::vector<std::uint8_t> signal_bytes(std::string_view format, int rate, int channels) {
  std::vector<std::uint8_t> out;
  if (format == "float32le") {
    for (float f : test_signal<float>(rate, channels, 1.0))
      test::put_le(out, std::bit_cast<std::uint32_t>(f), 4);
  } else {
    // 16-bit samples widened, so the 16-bit recording must come back with the same values.
    const int bytes = format == "s16le" ? 2 : format == "s24le" ? 3 : 4;
    for (std::int16_t v : test_signal<std::int16_t>(rate, channels, 1.0))
      test::put_le(
          out, static_cast<std::uint32_t>(static_cast<std::int32_t>(v) * (1 << (8 * (bytes - 2)))),
          bytes);
  }
  return out;
}

class AudioPulseRecording : public testing::TestWithParam<Spec> {};

TEST_P(AudioPulseRecording, RecordsTheDefaultSourceInItsOwnSpec) {
  const Spec spec = GetParam();
  PipeSource source("capture_" + std::string(spec.format), spec.format, spec.rate, spec.channels);
  source.make_default();
  Worker worker;
  ASSERT_TRUE(worker.start()) << "the microphone did not open";

  const auto bytes = signal_bytes(spec.format, spec.rate, spec.channels);
  const std::size_t before = worker.received();
  ASSERT_TRUE(source.write(bytes.data(), bytes.size()));
  // The whole second of tone has reached the recorder; the silence after it pushes it through.
  ASSERT_TRUE(worker.has_received(before + spec.rate * spec.channels)) << worker.received();

  auto wav = worker.stop();
  ASSERT_TRUE(wav.has_value()) << "no reply to Stop";
  ASSERT_TRUE(wav->has_value()) << wav->error();
  EXPECT_FALSE(worker.recording->load());
  EXPECT_EQ(test::read_u32le(**wav, 24), static_cast<std::uint32_t>(spec.rate));

  const auto tone = analyse(test::wav_samples(**wav), spec.rate);
  EXPECT_NEAR(static_cast<double>(tone.loud_samples), kLoudShare * spec.rate, 0.01 * spec.rate)
      << "samples were lost or the rate was changed";
  EXPECT_NEAR(tone.frequency, 440.0, 4.0) << "not the first channel's tone";
  EXPECT_GE(tone.peak, 16300);
  EXPECT_LE(tone.peak, 16384) << "the server changed the level";
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioPulseRecording,
                         // Many USB and HDA inputs report 24- or 32-bit integers: they record as
                         // float, which the sound server converts to without loss.
                         testing::Values(Spec{"float32le", 48000, 2}, Spec{"s16le", 44100, 1},
                                         Spec{"s32le", 48000, 2}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.format);
                         });

// A 24-bit source (a null sink's monitor: the pipe source cannot carry 3-byte samples), fed in
// real time by playing the test signal into the sink.
TEST(AudioPulse, Records24BitSourcesAsFloat) {
  std::string module =
      run("pactl load-module module-null-sink sink_name=sink24 format=s24le rate=48000 channels=1");
  while (!module.empty() && module.back() == '\n') module.pop_back();
  ASSERT_FALSE(module.empty());
  run("pactl set-default-source sink24.monitor");
  Worker worker;
  ASSERT_TRUE(worker.start()) << "the microphone did not open";

  const auto samples = test_signal<std::int16_t>(48000, 1, 1.0);
  const fs::path wav = test_root() / "tone24.wav";
  {
    std::vector<float> floats;
    for (std::int16_t v : samples) floats.push_back(static_cast<float>(v) / 32768.0F);
    auto data = audio::encode_wav_mono16(floats, 1, 48000);
    ASSERT_TRUE(data);
    test::write_file(wav,
                     std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  }
  const std::size_t before = worker.received();
  run("paplay --device=sink24 " + wav.string());  // returns once played
  ASSERT_TRUE(worker.has_received(before + samples.size())) << worker.received();

  auto recorded = worker.stop();
  run("pactl set-default-source mic");
  run("pactl unload-module " + module);
  ASSERT_TRUE(recorded.has_value()) << "no reply to Stop";
  ASSERT_TRUE(recorded->has_value()) << recorded->error();
  EXPECT_EQ(test::read_u32le(**recorded, 24), 48000u);
  const auto tone = analyse(test::wav_samples(**recorded), 48000);
  EXPECT_NEAR(tone.frequency, 440.0, 4.0);
  EXPECT_GE(tone.peak, 16000) << "the level was lost on the way";
}

TEST(AudioPulse, RemovedMicrophoneReportsOnceAndStopKeepsWhatWasCaptured) {
  PipeSource source("capture_removed", "float32le", 48000, 2);
  source.make_default();
  Worker worker;
  ASSERT_TRUE(worker.start());
  const auto signal = test_signal<float>(48000, 2, 0.5);
  const std::size_t before = worker.received();
  ASSERT_TRUE(source.write(signal.data(), signal.size() * sizeof(float)));
  ASSERT_TRUE(worker.has_received(before + 48000)) << "half a second of tone, two channels";

  StderrFile err;
  source.unload();
  EXPECT_TRUE(eventually([&] { return err.text().starts_with("audio stream error: "); }));
  EXPECT_TRUE(worker.recording->load()) << "the recorder is left as it is";

  auto wav = worker.stop();
  ASSERT_TRUE(wav.has_value());
  ASSERT_TRUE(wav->has_value()) << wav->error();
  const auto tone = analyse(test::wav_samples(**wav), 48000);
  EXPECT_NEAR(static_cast<double>(tone.loud_samples), kLoudShare * 24000, 0.01 * 48000)
      << "the audio before the removal is kept";
  EXPECT_EQ(count_of(err.text(), "audio stream error: "), 1u) << err.text();
}

// A whole dictation run on the real worker, the sound server and the HTTP client: started the
// way the hotkey starts it, stopped by the run, uploaded to a service and put on the
// clipboard. The run's threads (the worker's, the sound server's, the upload's) meet here.
TEST(AudioPulse, ADictationRunRecordsUploadsAndCopiesTheText) {
  PipeSource source("dictation_mic", "s16le", 16000, 1);
  source.make_default();
  test::FakeService service;
  service.set_transcribe_text("xin chào thế giới");
  test::FakeShell shell;
  Worker worker;
  const AppHandle app =
      shell.handle(std::make_shared<AppState>(AppState{worker.tx, worker.recording}));
  auto chosen = settings::Settings::defaults();
  chosen.apiBaseUrl = service.url();
  chosen.autoPaste = false;
  ASSERT_TRUE(settings::save_settings(app, chosen));
  ASSERT_TRUE(settings::save_token(app, "token-1"));

  start_recording(app);
  ASSERT_TRUE(eventually([&] { return worker.recording->load(); }))
      << "the microphone did not open";
  const auto bytes = signal_bytes("s16le", 16000, 1);
  const std::size_t before = worker.received();
  ASSERT_TRUE(source.write(bytes.data(), bytes.size()));
  ASSERT_TRUE(worker.has_received(before + 16000)) << worker.received();

  auto result = finish_recording(app, *app.state);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, "xin chào thế giới");
  EXPECT_FALSE(worker.recording->load());
  {
    std::lock_guard lock(shell.mutex);
    EXPECT_EQ(shell.clipboard, "xin chào thế giới");
  }
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  auto parts = test::split_multipart(requests[0]);
  ASSERT_TRUE(parts && !parts->empty());
  const std::string& wav = (*parts)[0].data;
  const auto tone = analyse(
      test::wav_samples(std::span(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size())),
      16000);
  EXPECT_NEAR(tone.frequency, 440.0, 4.0) << "the upload is not the recording";
}

// A microphone the way a sound card shows up: a source of its own (not a monitor) with a
// description, made from a null sink's monitor, so a tone played into the sink is what it hears
// at the server's own pace.
struct NullSinkMicrophone {
  std::string name;
  std::string sink;
  std::vector<std::string> modules;

  NullSinkMicrophone(std::string source_name, const std::string& description)
      : name(std::move(source_name)), sink(name + "_sink") {
    modules.push_back(load("module-null-sink sink_name=" + sink));
    modules.push_back(load("module-remap-source master=" + sink + ".monitor source_name=" + name +
                           " source_properties=device.description=" + description));
  }
  ~NullSinkMicrophone() { unplug(); }
  NullSinkMicrophone(const NullSinkMicrophone&) = delete;
  NullSinkMicrophone& operator=(const NullSinkMicrophone&) = delete;

  static std::string load(const std::string& module) {
    auto id = run("pactl load-module " + module);
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }
  void unplug() {
    while (!modules.empty()) {
      run("pactl unload-module " + modules.back());
      modules.pop_back();
    }
  }
  // A command that plays `seconds` of a sine of `hz` into the microphone, in real time.
  std::string tone(int hz, double seconds) const {
    return "sox -q -n -t wav - synth " + std::to_string(seconds) + " sine " + std::to_string(hz) +
           " vol 0.5 | paplay --device=" + sink;
  }
};

// What the recording behind an upload sounds like.
Tone uploaded_tone(const test::FakeService& service, std::size_t request) {
  const auto requests = service.requests();
  if (requests.size() <= request) return {};
  auto parts = test::split_multipart(requests[request]);
  if (!parts || parts->empty()) return {};
  const std::string& wav = (*parts)[0].data;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size());
  return analyse(test::wav_samples(bytes), static_cast<int>(test::read_u32le(bytes, 24)));
}

// The chosen microphone records while another one hears a different tone; once it is unplugged
// the default takes over and the recording's status says so.
TEST(AudioPulse, RecordsTheChosenMicrophoneAndFallsBackToTheDefaultWhenItIsGone) {
  NullSinkMicrophone chosen("mic_chosen", "Micro_A"), other("mic_other", "Micro_B");
  run("pactl set-default-source " + other.name);
  test::FakeService service;
  service.set_transcribe_text("xin chào");
  test::FakeShell shell;
  Worker worker;
  const AppHandle app =
      shell.handle(std::make_shared<AppState>(AppState{worker.tx, worker.recording}));
  auto defaults = settings::Settings::defaults();
  defaults.apiBaseUrl = service.url();
  defaults.autoPaste = false;
  ASSERT_TRUE(settings::save_settings(app, defaults));
  ASSERT_TRUE(settings::save_token(app, "token-1"));
  settings::Preferences preferences;
  preferences.microphone = chosen.name;
  ASSERT_TRUE(settings::save_preferences(app, preferences));

  // The page's list: both by description, and no monitor of any sink.
  auto listed = platform::linux::make_pulse_input_sources()->list();
  ASSERT_TRUE(listed) << listed.error();
  auto find = [&](const std::string& name) {
    return std::ranges::find(*listed, name, &shell::InputSource::name);
  };
  ASSERT_NE(find(chosen.name), listed->end());
  EXPECT_EQ(find(chosen.name)->description, "Micro_A");
  ASSERT_NE(find(other.name), listed->end());
  for (const auto& source : *listed) EXPECT_FALSE(source.name.ends_with(".monitor")) << source.name;

  auto dictate = [&](std::size_t request) {
    start_recording(app);
    EXPECT_TRUE(eventually([&] { return worker.recording->load(); }));
    const std::size_t before = worker.received();
    run("sh -c '(" + chosen.tone(440, 1.0) + ") & (" + other.tone(1000, 1.0) + ") & wait'");
    EXPECT_TRUE(worker.has_received(before + 16000));
    auto result = finish_recording(app, *app.state);
    EXPECT_TRUE(result) << result.error();
    return uploaded_tone(service, request);
  };
  auto statuses = [&] {
    std::vector<std::string> out;
    for (const auto& [name, payload] : shell.events_named("status"))
      out.push_back(nlohmann::json::parse(payload).at("message"));
    return out;
  };

  EXPECT_NEAR(dictate(0).frequency, 440.0, 10.0) << "not the chosen microphone";
  EXPECT_EQ(std::ranges::count(statuses(), std::string(app::kFallbackMessage)), 0);

  chosen.unplug();
  EXPECT_NEAR(dictate(1).frequency, 1000.0, 20.0) << "not the default microphone";
  EXPECT_EQ(std::ranges::count(statuses(), std::string(app::kFallbackMessage)), 1)
      << "said once, in that dictation";
  EXPECT_EQ(statuses().back(), "Copied: xin chào") << "the dictation went on";
}

// The list follows hot-plugging: a microphone plugged in, then out, each time the whole list.
TEST(AudioPulse, TheMicrophoneListFollowsHotPlugging) {
  auto sources = platform::linux::make_pulse_input_sources();
  std::mutex mutex;
  std::vector<std::vector<shell::InputSource>> lists;
  sources->watch([&](std::vector<shell::InputSource> now) {
    std::lock_guard lock(mutex);
    lists.push_back(std::move(now));
  });
  auto has = [&](const std::string& name) {
    std::lock_guard lock(mutex);
    return !lists.empty() &&
           std::ranges::find(lists.back(), name, &shell::InputSource::name) != lists.back().end();
  };
  {
    NullSinkMicrophone plugged("mic_plugged", "USB_Mic");
    EXPECT_TRUE(eventually([&] { return has("mic_plugged"); }));
  }
  EXPECT_TRUE(eventually([&] { return !has("mic_plugged"); }));
  std::lock_guard lock(mutex);
  for (const auto& list : lists)
    for (const auto& source : list) EXPECT_FALSE(source.name.ends_with(".monitor"));
}

// A second server this test starts and ends itself, on its own socket.
class PrivateServer {
 public:
  explicit PrivateServer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
  }
  ~PrivateServer() { stop(); }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  std::string address() const { return "unix:" + (dir_ / "native").string(); }

  bool start() {
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir_.string();
    const std::string home = "HOME=" + dir_.string();
    std::vector<std::string> env{runtime, home};
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("HOME=") &&
          !entry.starts_with("PULSE_SERVER="))
        env.emplace_back(entry);
    }
    std::vector<std::string> args{
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--use-pid-file=no",
        "--exit-idle-time=-1",
        "-Lmodule-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(),
        "-Lmodule-sine-source source_name=private_sine rate=48000"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0)
      return false;
    // Answering, not just bound: the socket file appears before the server listens on it.
    return eventually([&] {
      return test::run_command("pactl --server=" + address() + " info >/dev/null 2>&1").status == 0;
    });
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    fs::remove(dir_ / "native");
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

class ServerAddress {
 public:
  explicit ServerAddress(const std::string& address) { setenv("PULSE_SERVER", address.c_str(), 1); }
  ~ServerAddress() { unsetenv("PULSE_SERVER"); }
  ServerAddress(const ServerAddress&) = delete;
  ServerAddress& operator=(const ServerAddress&) = delete;
};

TEST(AudioPulse, DeadServerIsAStreamErrorAndTheNextStartReconnects) {
  PrivateServer server(test_root() / "private-pulse");
  ServerAddress address(server.address());
  Worker worker;
  {
    StderrFile err;
    worker.tx.send(Start{});
    ASSERT_TRUE(worker.stop().has_value());
    EXPECT_TRUE(err.text().starts_with("mic start error: cannot connect to the sound server: "))
        << err.text();
    EXPECT_EQ(count_of(err.text(), "\n"), 1u);
    EXPECT_FALSE(worker.recording->load());
  }

  ASSERT_TRUE(server.start());
  // Its only source, a sine generator, delivers in real time.
  const std::size_t before = worker.received();
  ASSERT_TRUE(worker.start());
  ASSERT_TRUE(worker.has_received(before + 2 * 4800)) << "a fifth of a second, one channel";
  {
    StderrFile err;
    server.stop();
    EXPECT_TRUE(eventually([&] { return !err.text().empty(); }));
    EXPECT_TRUE(err.text().starts_with("audio stream error: ")) << err.text();
    EXPECT_TRUE(worker.recording->load());
    auto wav = worker.stop();
    ASSERT_TRUE(wav.has_value());
    ASSERT_TRUE(wav->has_value()) << wav->error();
    EXPECT_GT((*wav)->size(), 44u + 2 * 4800) << "the audio before the server died is kept";
    EXPECT_EQ(count_of(err.text(), "\n"), 1u) << err.text();
  }

  ASSERT_TRUE(server.start());
  EXPECT_TRUE(worker.start()) << "the dead connection was not replaced";
}

}  // namespace
}  // namespace orlune::audio
