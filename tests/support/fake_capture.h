#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/ref.h"
#include "shell/capture.h"

namespace orlune::test {

// A scripted capture layer. Tests set what the host and device report, then act as the capture
// thread: deliver() hands a buffer to the live stream's data callback and fail() calls its
// error callback. Like a real layer, closing a stream waits for a delivery in progress, and no
// callback runs once the stream is closed.
struct FakeCapture {
  struct Stream {
    shell::StreamConfig config;
    shell::DataCallback on_data;
    shell::ErrorCallback on_error;
    bool playing = false;
    bool closed = false;
    std::size_t samples_delivered = 0;
  };

  std::mutex mutex;  // guards everything below

  // What the host and device answer.
  std::optional<std::string> host_error;  // default_input_device fails with this
  bool has_device = true;
  std::vector<std::string> sources;  // the named inputs input_device finds (besides the default)
  std::vector<std::string> opened;   // every device handed out, by name ("" for the default)
  Result<shell::SupportedStreamConfig> config =
      shell::SupportedStreamConfig{2, 48000, shell::SampleFormat::F32};
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  std::function<void()> on_close;  // runs as a stream closes, before its callbacks are released

  // Every stream built so far, oldest first.
  std::vector<Stream> streams;

  // Delivers to the newest stream when it is playing and of type T; false otherwise.
  template <typename T>
  bool deliver(std::span<const T> buffer);
  bool fail(const std::string& error);

  std::size_t built();
  std::size_t open();  // built and not yet closed
};

// A host wired to `fake`; it keeps the fake alive.
Ref<shell::CaptureHost> fake_capture_host(std::shared_ptr<FakeCapture> fake);

template <typename T>
bool FakeCapture::deliver(std::span<const T> buffer) {
  std::lock_guard lock(mutex);
  if (streams.empty()) return false;
  Stream& s = streams.back();
  using Fn = std::function<void(std::span<const T>)>;
  auto* fn = std::get_if<Fn>(&s.on_data);
  if (!s.playing || s.closed || !fn) return false;
  (*fn)(buffer);
  s.samples_delivered += buffer.size();
  return true;
}

}  // namespace orlune::test
