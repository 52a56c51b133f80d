/*
 * Lets a test play the audio system: the host hands out devices, a device appends a record to the
 * shared `streams`, and the stream object it returns finds that record again by index. Host,
 * device and stream objects share one FakeCapture and lock its mutex. Callbacks run with that
 * mutex held, so one that calls back into the fake, or closes its stream on the same thread, would
 * deadlock.
 */
#include "support/fake_capture.h"

#include <algorithm>
#include <utility>

namespace orlune::test {

bool FakeCapture::fail(const std::string& error) {
  std::lock_guard lock(mutex);
  // Looks at the newest record alone: an older stream that still plays gets no error. A closed
  // record's callback has been cleared, so it must not be called.
  if (streams.empty() || streams.back().closed || !streams.back().playing) return false;
  streams.back().on_error(error);
  return true;
}

std::size_t FakeCapture::built() {
  std::lock_guard lock(mutex);
  return streams.size();
}

std::size_t FakeCapture::open() {
  std::lock_guard lock(mutex);
  std::size_t n = 0;
  for (const auto& s : streams) n += s.closed ? 0 : 1;
  return n;
}

namespace {

class FakeStream final : public shell::InputStream {
 public:
  FakeStream(std::shared_ptr<FakeCapture> fake, std::size_t index)
      : fake_(std::move(fake)), index_(index) {}
  FakeStream(const FakeStream&) = delete;
  FakeStream& operator=(const FakeStream&) = delete;
  ~FakeStream() override {
    std::lock_guard lock(fake_->mutex);
    // The hook runs under the lock, so it must not call built() or open().
    if (fake_->on_close) fake_->on_close();
    auto& s = fake_->streams[index_];
    // The record stays in `streams`, which keeps the other streams' indices valid and built()
    // counting it.
    s.closed = true;
    s.playing = false;
    s.on_data = {};  // the callbacks, and the buffer they share, are released here
    s.on_error = {};
  }
  Status play() override {
    std::lock_guard lock(fake_->mutex);
    if (fake_->play_error) return std::unexpected(*fake_->play_error);
    fake_->streams[index_].playing = true;
    return {};
  }

 private:
  std::shared_ptr<FakeCapture> fake_;
  // An index, not a pointer: push_back may move the records to new storage.
  std::size_t index_;
};

class FakeDevice final : public shell::InputDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeCapture> fake) : fake_(std::move(fake)) {}
  Result<shell::SupportedStreamConfig> default_input_config() override {
    std::lock_guard lock(fake_->mutex);
    return fake_->config;
  }
  Result<std::unique_ptr<shell::InputStream>> build_input_stream(
      const shell::StreamConfig& config, shell::DataCallback on_data,
      shell::ErrorCallback on_error) override {
    std::lock_guard lock(fake_->mutex);
    if (fake_->build_error) return std::unexpected(*fake_->build_error);
    // Reached after the error check, so a refused build does not count in built().
    fake_->streams.push_back({config, std::move(on_data), std::move(on_error)});
    return std::make_unique<FakeStream>(fake_, fake_->streams.size() - 1);
  }

 private:
  std::shared_ptr<FakeCapture> fake_;
};

class FakeHost final : public shell::CaptureHost {
 public:
  explicit FakeHost(std::shared_ptr<FakeCapture> fake) : fake_(std::move(fake)) {}
  Result<std::unique_ptr<shell::InputDevice>> default_input_device() override {
    std::lock_guard lock(fake_->mutex);
    if (fake_->host_error) return std::unexpected(*fake_->host_error);
    // No device is a successful null result, distinct from a failing host.
    if (!fake_->has_device) return nullptr;
    fake_->opened.emplace_back();
    return std::make_unique<FakeDevice>(fake_);
  }
  Result<std::unique_ptr<shell::InputDevice>> input_device(const std::string& name) override {
    std::lock_guard lock(fake_->mutex);
    if (fake_->host_error) return std::unexpected(*fake_->host_error);
    if (std::ranges::find(fake_->sources, name) == fake_->sources.end()) return nullptr;
    fake_->opened.push_back(name);
    return std::make_unique<FakeDevice>(fake_);
  }

 private:
  std::shared_ptr<FakeCapture> fake_;
};

}  // namespace

Ref<shell::CaptureHost> fake_capture_host(std::shared_ptr<FakeCapture> fake) {
  return make_ref<FakeHost>(std::move(fake));
}

}  // namespace orlune::test
