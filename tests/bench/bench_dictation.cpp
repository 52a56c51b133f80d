// The program's own latencies around a dictation by hotkey, measured on the real pieces: the
// xcb hotkey service and listener, the audio worker on PulseAudio, the service client against
// the in-process fake service, the GTK clipboard and the XTest paste. Needs an X display and a
// PulseAudio server with a clocked default source (tests/bench/dictation.sh starts both).
//
// BM_RecordKeyToFirstSample: from the record key press (posted through XTest) until the first
//   captured sample is in the recording's buffer.
// BM_StopToPasteOwnShare/60 and /600: for a 60 s and a 10 min recording, from the second
//   record key press until the paste keystroke starts, minus the fixed 150 ms pause and minus
//   the service's part (from the whole request having arrived at the service until the answer
//   is in the program). Its counters split the total: key to run started, run started to the
//   whole upload at the service (stop, upload and the fake service's receiving, which sets the
//   pace on loopback), the clipboard write, clipboard to keystroke (the pause included) and
//   creating the synthesiser.
// BM_OwnShareByStage/60 and /600: the part of the same share that grows with the recording,
//   stage by stage and without a display (it runs wherever the others skip): the stop (the
//   header written in front of the captured blocks), the client's CPU time on its thread for
//   the request (build, copy to the socket, answer read and parsed), the parse alone, and the
//   floor of any upload: plain send calls of the same blocks to a loopback socket. The wall
//   times of the upload and answer are the service's pace, given for reference.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "app/hotkeys.h"
#include "audio/wav.h"
#include "audio/worker.h"
#include "base/kv_store.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/gtk/main_thread.h"
#include "platform/linux/pulse/pulse_capture.h"
#include "platform/linux/x11/xcb_hotkeys.h"
#include "platform/linux/x11/xtest_keys.h"
#include "support/eventually.h"
#include "support/fake_service.h"
#include "support/fake_shell.h"

namespace {

using namespace orlune;
using namespace orlune::app;
using Clock = std::chrono::steady_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Moments the instrumented services note; 0 until they happen.
struct Marks {
  std::atomic<std::int64_t> first_sample{0};
  std::atomic<std::int64_t> transcribing{0};
  std::atomic<std::int64_t> request_in{0};
  std::atomic<std::int64_t> clipboard{0};
  std::atomic<std::int64_t> clipboard_set{0};
  std::atomic<std::int64_t> synth_create{0};
  std::atomic<std::int64_t> paste{0};
  // When not 0, a new stream starts with this many seconds of samples.
  std::atomic<std::int64_t> prefill_seconds{0};
};
Marks marks;

template <typename T>
shell::DataCallback noting(std::function<void(std::span<const T>)> forward,
                           std::size_t per_second) {
  auto first = std::make_shared<bool>(true);
  return std::function<void(std::span<const T>)>(
      [forward, first, per_second](std::span<const T> data) {
        if (const auto seconds = marks.prefill_seconds.load(); *first && seconds > 0) {
          // As if the user had spoken that long: the recording the stop has to hand over.
          std::vector<T> prefill(per_second * static_cast<std::size_t>(seconds), T{});
          forward(prefill);
        }
        *first = false;
        forward(data);
        std::int64_t none = 0;
        marks.first_sample.compare_exchange_strong(none, now_ns());
      });
}

// The PulseAudio host, noting when captured samples reach the recording.
// The real capture layer, with every stream's data noted in `marks`.
struct NotingDevice final : shell::InputDevice {
  explicit NotingDevice(std::unique_ptr<shell::InputDevice> real) : inner(std::move(real)) {}
  Result<shell::SupportedStreamConfig> default_input_config() override {
    return inner->default_input_config();
  }
  Result<std::unique_ptr<shell::InputStream>> build_input_stream(
      const shell::StreamConfig& config, shell::DataCallback data,
      shell::ErrorCallback error) override {
    const std::size_t per_second = std::size_t{config.sample_rate} * config.channels;
    auto wrapped = std::visit(
        [per_second](auto& fn) -> shell::DataCallback { return noting(fn, per_second); }, data);
    return inner->build_input_stream(config, std::move(wrapped), std::move(error));
  }
  std::unique_ptr<shell::InputDevice> inner;
};

struct NotingHost final : shell::CaptureHost {
  explicit NotingHost(Ref<shell::CaptureHost> real) : inner(std::move(real)) {}
  Result<std::unique_ptr<shell::InputDevice>> default_input_device() override {
    auto device = inner->default_input_device();
    if (!device || !*device) return device;
    return std::make_unique<NotingDevice>(std::move(*device));
  }
  Result<std::unique_ptr<shell::InputDevice>> input_device(const std::string& name) override {
    auto device = inner->input_device(name);
    if (!device || !*device) return device;
    return std::make_unique<NotingDevice>(std::move(*device));
  }
  Ref<shell::CaptureHost> inner;
};

// The program's own services, with the moments of the run noted in `marks`.
struct NotingEvents final : shell::Events {
  void emit(std::string_view name, nlohmann::ordered_json payload) override {
    if (name == "status" && payload.value("state", "") == "transcribing")
      marks.transcribing = now_ns();
  }
};

struct BenchCredentials final : shell::CredentialStore {
  Result<std::optional<std::string>> read(std::string_view) override {
    return std::optional<std::string>("bench-token");
  }
  Status write(std::string_view, std::string_view) override { return {}; }
  Status remove(std::string_view) override { return {}; }
};

struct NotingClipboard final : shell::Clipboard {
  explicit NotingClipboard(Ref<shell::MainThread> main) : inner(std::move(main)) {}
  Status set_text(std::string_view text) override {
    marks.clipboard = now_ns();
    auto done = inner.set_text(text);
    marks.clipboard_set = now_ns();
    return done;
  }
  platform::linux::GtkClipboard inner;
};

struct NotingSynthesizer final : shell::KeySynthesizer {
  explicit NotingSynthesizer(std::unique_ptr<shell::KeySynthesizer> real)
      : inner(std::move(real)) {}
  shell::FocusedWindow focused_window() override { return inner->focused_window(); }
  Status let_go_of_modifiers(std::uint32_t modifiers, std::chrono::milliseconds limit) override {
    return inner->let_go_of_modifiers(modifiers, limit);
  }
  Status press(shell::PasteModifier modifier) override {
    marks.paste = now_ns();
    return inner->press(modifier);
  }
  Status click(shell::PasteKey key) override { return inner->click(key); }
  Status release(shell::PasteModifier modifier) override { return inner->release(modifier); }
  std::unique_ptr<shell::KeySynthesizer> inner;
};

struct NotingKeys final : shell::KeySynthesizerFactory {
  Result<std::unique_ptr<shell::KeySynthesizer>> create() override {
    marks.synth_create = now_ns();
    auto synth = xtest.create();
    if (!synth) return synth;
    return std::make_unique<NotingSynthesizer>(std::move(*synth));
  }
  platform::linux::XTestKeySynthesizerFactory xtest;
};

// Key presses as a user would make them, through the X server.
struct Keyboard {
  Display* display = nullptr;
  bool open() { return (display = XOpenDisplay(nullptr)) != nullptr; }
  ~Keyboard() {
    if (display) XCloseDisplay(display);
  }
  void tap(KeySym keysym) {
    KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
  }
};

// The program's pieces, started once for both benchmarks.
struct Dictation {
  std::unique_ptr<test::FakeService> service;
  std::shared_ptr<AppState> state;
  test::FakeShell fake;  // the services the run never reaches
  std::optional<AppHandle> app;
  Keyboard keys;
  std::string error;

  Dictation() {
    // It types keys and takes the clipboard: only ever on the private display of the harness.
    const char* root = std::getenv("ORLUNE_TEST_ROOT");
    if (!root) {
      error = "run through tests/bench/dictation.sh";
      return;
    }
    if (!keys.open()) {
      error = "no X display";
      return;
    }
    std::thread([] {
      gtk_init(nullptr, nullptr);
      gtk_main();
    }).detach();

    test::FakeServiceOptions options;
    options.keep_requests = false;
    options.on_request = [](const test::RecordedRequest& request) {
      if (request.path == "/v1/transcribe") marks.request_in = now_ns();
    };
    service = std::make_unique<test::FakeService>(options);

    auto dir = std::filesystem::path(root) / "data";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "settings.json") << nlohmann::json{{"apiBaseUrl", service->url()}}.dump();

    auto [tx, rx] = audio::AudioChannel::make();
    state = std::make_shared<AppState>(
        AppState{std::move(tx), std::make_shared<std::atomic<bool>>(false)});
    if (auto started = audio::spawn_audio_worker(
            std::move(rx), state->recording.shared(),
            make_ref<NotingHost>(platform::linux::make_pulse_capture_host()));
        !started) {
      error = started.error();
      return;
    }

    Ref<shell::MainThread> main = make_ref<platform::linux::GlibMainThread>();
    app.emplace(AppHandle{shell::Services{
                              .main = main,
                              .events = make_ref<NotingEvents>(),
                              .windows = fake.services().windows,
                              .control = fake.services().control,
                              .tray = fake.services().tray,
                              .credentials = make_ref<BenchCredentials>(),
                              .opener = fake.services().opener,
                              .clipboard = make_ref<NotingClipboard>(main),
                              .keys = make_ref<NotingKeys>(),
                              .hotkeys = make_ref<platform::linux::XcbHotkeyServiceFactory>(),
                              .desktop_shortcuts = fake.services().desktop_shortcuts,
                              .stores = Ref<kv::Registry>(kv::make_registry(dir)),
                              .data_dir = dir,
                          },
                          state});
    init_global_hotkeys(*app);  // F9 records, F8 cancels
    // The keys are grabbed on the registration's own thread: press them only once it is done.
    if (!test::eventually([&] { return state->hotkey_status->read().answered; }))
      error = "the hotkeys' registration never answered";
  }

  bool recording() const { return state->recording->load(); }

  // Starts a recording by key and waits for its first samples.
  bool start_recording(std::int64_t& pressed) {
    marks.first_sample = 0;
    pressed = now_ns();
    keys.tap(XK_F9);
    return test::eventually([] { return marks.first_sample != 0; }, std::chrono::seconds(5),
                            test::look_again_soon) &&
           test::eventually([&] { return recording(); }, std::chrono::seconds(5),
                            test::look_again_soon);
  }
};

Dictation& dictation() {
  static Dictation d;
  return d;
}

void BM_RecordKeyToFirstSample(benchmark::State& state) {
  auto& d = dictation();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  marks.prefill_seconds = 0;
  for (auto _ : state) {
    std::int64_t pressed = 0;
    if (!d.start_recording(pressed)) return state.SkipWithError("no sample within 5 s");
    state.SetIterationTime(double(marks.first_sample - pressed) / 1e9);
    d.keys.tap(XK_F8);
    if (!test::eventually([&] { return !d.recording(); }, std::chrono::seconds(5),
                          test::look_again_soon))
      return state.SkipWithError("the cancel key did not end the recording");
  }
}
BENCHMARK(BM_RecordKeyToFirstSample)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

void BM_StopToPasteOwnShare(benchmark::State& state) {
  auto& d = dictation();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  double total_ms = 0, service_ms = 0, to_run_ms = 0, to_request_ms = 0, to_paste_ms = 0,
         synth_ms = 0, clipboard_ms = 0;
  for (auto _ : state) {
    marks.prefill_seconds = state.range(0);
    std::int64_t ignored = 0;
    if (!d.start_recording(ignored)) return state.SkipWithError("no sample within 5 s");
    marks.prefill_seconds = 0;
    marks.transcribing = marks.request_in = marks.clipboard = marks.paste = 0;

    const auto pressed = now_ns();
    d.keys.tap(XK_F9);
    if (!test::eventually([] { return marks.paste != 0; }, std::chrono::seconds(60),
                          test::look_again_soon))
      return state.SkipWithError("no paste within 60 s");
    const double total = double(marks.paste - pressed) / 1e6;
    const double service = double(marks.clipboard - marks.request_in) / 1e6;
    total_ms += total;
    service_ms += service;
    to_run_ms += double(marks.transcribing - pressed) / 1e6;
    to_request_ms += double(marks.request_in - marks.transcribing) / 1e6;
    to_paste_ms += double(marks.paste - marks.clipboard) / 1e6;
    synth_ms += double(marks.paste - marks.synth_create) / 1e6;
    clipboard_ms += double(marks.clipboard_set - marks.clipboard) / 1e6;
    state.SetIterationTime((total - 150.0 - service) / 1e3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the run finishes
  }
  // Where the time goes: key to run started, run started to the whole upload at the service,
  // the service's part, clipboard to keystroke (the 150 ms pause included).
  const std::pair<const char*, double> parts[] = {{"total_ms", total_ms},
                                                  {"service_ms", service_ms},
                                                  {"key_to_run_ms", to_run_ms},
                                                  {"run_to_uploaded_ms", to_request_ms},
                                                  {"clipboard_to_paste_ms", to_paste_ms},
                                                  {"synthesiser_ms", synth_ms},
                                                  {"clipboard_set_ms", clipboard_ms}};
  for (const auto& [name, value] : parts)
    state.counters[name] = benchmark::Counter(value, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StopToPasteOwnShare)
    ->Arg(60)
    ->Arg(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A recording of `seconds` as the capture hands it over: 10 ms buffers of 48 kHz stereo
// floats, reduced as they arrive.
audio::WavWriter captured(std::int64_t seconds) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::uint16_t kChannels = 2;
  auto writer = audio::start_wav_mono16(kChannels, kRate);
  std::vector<float> buffer(std::size_t{kRate / 100} * kChannels);
  for (std::size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = 0.25f * std::sin(static_cast<float>(i) * 0.0576f);
  for (std::int64_t n = 0; n < seconds * 100; ++n) audio::append_wav_samples(writer, buffer);
  return writer;
}

// CPU time of the calling thread, in ms: with a service on loopback the upload's wall time is
// the service's pace of reading, while what the program spends is the time on its own thread.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The floor of any upload: the CPU time of handing the same blocks to a loopback TCP socket
// with plain send calls, a thread on the other end reading and dropping them.
double socket_copy_ms(const ByteChunks& wav) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    return -1;
  }
  const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sender < 0 || ::connect(sender, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (sender >= 0) ::close(sender);
    ::close(listener);
    return -1;
  }
  std::thread drain([listener] {
    const int receiver = ::accept(listener, nullptr, nullptr);
    std::vector<char> sink(std::size_t{1} << 16);
    while (receiver >= 0 && ::read(receiver, sink.data(), sink.size()) > 0) {
    }
    if (receiver >= 0) ::close(receiver);
  });
  const double start = thread_cpu_ms();
  bool sent_all = true;
  for (const auto piece : wav.pieces())
    for (std::size_t sent = 0; sent_all && sent < piece.size();) {
      const ssize_t n = ::send(sender, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
      sent_all = n > 0;
      if (sent_all) sent += static_cast<std::size_t>(n);
    }
  const double spent = thread_cpu_ms() - start;
  ::close(sender);
  drain.join();
  ::close(listener);
  return sent_all ? spent : -1;
}

void BM_OwnShareByStage(benchmark::State& state) {
  std::atomic<std::int64_t> request_in{0};
  test::FakeServiceOptions options;
  options.keep_requests = false;
  options.on_request = [&](const test::RecordedRequest& request) {
    if (request.path == "/v1/transcribe") request_in = now_ns();
  };
  test::FakeService service(options);
  // The service's answer as it comes, for the parse on its own.
  auto account = api::request_json(service.url(), "bench-token", "GET", "/v1/account", {});
  if (!account) return state.SkipWithError(account.error().c_str());
  const std::string answer = nlohmann::json{
      {"text", "xin chào"},
      {"seconds", state.range(0)},
      {"chargedVnd", 0},
      {"account", *account}}.dump();
  if (!api::read_transcribe_response(answer)) return state.SkipWithError("answer not parsed");
  double wav_ms = 0, upload_wall_ms = 0, answer_wall_ms = 0, client_cpu_ms = 0, parse_ms = 0,
         socket_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto writer = captured(state.range(0));
    if (auto floor = audio::finish_wav(captured(state.range(0))); floor)
      socket_ms += socket_copy_ms(*floor);
    request_in = 0;
    state.ResumeTiming();

    const auto stop = now_ns();
    auto wav = audio::finish_wav(std::move(writer));
    const auto ready = now_ns();
    if (!wav) return state.SkipWithError(wav.error().c_str());
    const double cpu_before = thread_cpu_ms();
    auto text = api::transcribe(service.url(), "bench-token", "auto", "", std::move(*wav));
    const double client_cpu = thread_cpu_ms() - cpu_before;
    const auto done = now_ns();
    if (!text) return state.SkipWithError(text.error().c_str());
    const auto parse_start = now_ns();
    benchmark::DoNotOptimize(api::read_transcribe_response(answer));
    const auto parsed = now_ns();

    wav_ms += double(ready - stop) / 1e6;
    upload_wall_ms += double(request_in - ready) / 1e6;
    answer_wall_ms += double(done - request_in) / 1e6;
    client_cpu_ms += client_cpu;
    parse_ms += double(parsed - parse_start) / 1e6;
    // The program's own part: the stop and the client's time on its thread (request build,
    // the copy to the socket, reading and parsing the answer); the clipboard and paste calls
    // are in BM_StopToPasteOwnShare.
    state.SetIterationTime((double(ready - stop) / 1e6 + client_cpu) / 1e3);
  }
  const std::pair<const char*, double> parts[] = {{"stop_to_wav_ready_ms", wav_ms},
                                                  {"client_cpu_ms", client_cpu_ms},
                                                  {"parse_ms", parse_ms},
                                                  {"socket_copy_floor_ms", socket_ms},
                                                  {"upload_wall_ms", upload_wall_ms},
                                                  {"answer_wall_ms", answer_wall_ms}};
  for (const auto& [name, value] : parts)
    state.counters[name] = benchmark::Counter(value, benchmark::Counter::kAvgIterations);
  state.counters["wav_MB"] = double(state.range(0)) * 48000 * 2 / 1e6;
}
BENCHMARK(BM_OwnShareByStage)
    ->Arg(60)
    ->Arg(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
