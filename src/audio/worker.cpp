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
    if (!worker.spool_dir.empty()) {
      std::lock_guard lock(worker.recorder->samples->mutex);
      if (auto spool = open_spool(worker.spool_dir, worker.recorder->samples->wav))
        worker.spool.emplace(std::move(*spool));
      else  // the recording goes on in memory, as before there was a file
        write_stderr_line("recording file: " + spool.error());
    }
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
  std::optional<Spool> spool = std::exchange(worker.spool, std::nullopt);
  if (!taken) {
    stop.reply.send(std::unexpected("not recording"));
    return;
  }
  taken->stream.reset();  // no callback appends after this point
  // The file is finished first, while the samples are still in the buffer it reads.
  std::optional<std::string> spooled;
  if (spool) {
    if (auto id = finish_spool(std::move(*spool), *taken->samples))
      spooled = std::move(*id);
    else
      write_stderr_line("recording file: " + id.error());
  }
  WavResult result = std::move(*taken).stop();
  if (spooled) {
    // A requester that does not take the file, or a recording with nothing to send, leaves
    // nothing behind.
    if (result && stop.spooled_as)
      *stop.spooled_as = *spooled;
    else
      (void)discard_kept_recording(worker.spool_dir, *spooled);
  }
  stop.reply.send(std::move(result));  // a requester that has gone away gets nothing
}

void on_cancel(AudioWorker& worker) {
  set_flag(worker, false);
  worker.recorder.reset();
  // Cancel means gone: the file goes with the samples.
  if (worker.spool) discard_spool(std::move(*std::exchange(worker.spool, std::nullopt)));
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
void spool_audio(AudioWorker& worker) {
  if (worker.recorder && worker.spool) spool_new_audio(*worker.spool, *worker.recorder->samples);
}

void run_audio_worker(AudioWorker worker, AudioChannel::Receiver commands) {
  for (;;) {
    // While a recording is written to disk, the wait for the next command is also the pause
    // between two writes.
    std::optional<AudioCmd> cmd =
        worker.spool ? commands.recv_for(kSpoolInterval) : commands.recv();
    if (cmd) {
      handle_audio_cmd(worker, std::move(*cmd));
    } else if (commands.finished()) {
      break;
    } else {
      spool_audio(worker);
    }
  }
  worker.recorder.reset();  // every sender is gone: the recording is discarded
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Status spawn_audio_worker(AudioChannel::Receiver commands,
                          std::shared_ptr<std::atomic<bool>> recording,
                          Ref<shell::CaptureHost> host, std::filesystem::path spool_dir) {
  try {
    std::thread([worker = AudioWorker{.recorder = std::nullopt,
                                      .recording = std::move(recording),
                                      .host = std::move(host),
                                      .spool_dir = std::move(spool_dir)},
                 rx = std::move(commands)]() mutable {
      run_audio_worker(std::move(worker), std::move(rx));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the audio worker: ") + e.what());
  }
  return {};
}

}  // namespace orlune::audio
