#include "audio/worker.h"

#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/stderr_line.h"

namespace orlune::audio {

namespace {

void set_flag(AudioWorker& worker, bool value) {
  worker.recording->store(value, std::memory_order_seq_cst);
}

void on_start(AudioWorker& worker, const Start& start) {
  if (worker.recorder) return;  // the running recording goes on untouched
  auto started = Recorder::start(*worker.host, start.source);
  if (started) {
    const bool fell_back = started->fell_back;
    worker.recorder.emplace(std::move(*started));
    set_flag(worker, true);
    if (start.opened) start.opened();
    if (fell_back && start.fell_back) start.fell_back();
  } else {
    write_stderr_line("mic start error: " + started.error());
    set_flag(worker, false);
    if (start.failed) start.failed(started.error());
  }
}

void on_stop(AudioWorker& worker, Stop& stop) {
  set_flag(worker, false);
  std::optional<Recorder> taken = std::exchange(worker.recorder, std::nullopt);
  WavResult result = taken ? std::move(*taken).stop() : std::unexpected("not recording");
  stop.reply.send(std::move(result));  // a requester that has gone away gets nothing
}

void on_cancel(AudioWorker& worker) {
  set_flag(worker, false);
  worker.recorder.reset();
}

}  // namespace

void handle_audio_cmd(AudioWorker& worker, AudioCmd&& cmd) {
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Start>) {
          on_start(worker, c);
        } else if constexpr (std::is_same_v<C, Stop>) {
          on_stop(worker, c);
        } else {
          on_cancel(worker);
        }
      },
      cmd);
}

// GCC 12 sees the moved-from command inside Channel::recv as maybe uninitialised when it
// inlines it here with optimisation on; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void run_audio_worker(AudioWorker worker, AudioChannel::Receiver commands) {
  while (auto cmd = commands.recv()) handle_audio_cmd(worker, std::move(*cmd));
  worker.recorder.reset();  // every sender is gone: the recording is discarded
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Status spawn_audio_worker(AudioChannel::Receiver commands,
                          std::shared_ptr<std::atomic<bool>> recording,
                          Ref<shell::CaptureHost> host) {
  try {
    std::thread([worker = AudioWorker{std::nullopt, std::move(recording), std::move(host)},
                 rx = std::move(commands)]() mutable {
      run_audio_worker(std::move(worker), std::move(rx));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the audio worker: ") + e.what());
  }
  return {};
}

}  // namespace orlune::audio
