#include "support/fake_capture.h"

#include <utility>

namespace orlune::test {

bool FakeCapture::fail(const std::string& error) {
  std::lock_guard lock(mutex);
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

shell::InputDevice fake_device(const std::shared_ptr<FakeCapture>& fake) {
  shell::InputDevice device;
  device.default_input_config = [fake]() -> Result<shell::SupportedStreamConfig> {
    std::lock_guard lock(fake->mutex);
    return fake->config;
  };
  device.build_input_stream = [fake](const shell::StreamConfig& config, shell::DataCallback on_data,
                                     shell::ErrorCallback on_error) -> Result<shell::InputStream> {
    std::lock_guard lock(fake->mutex);
    if (fake->build_error) return std::unexpected(*fake->build_error);
    fake->streams.push_back({config, std::move(on_data), std::move(on_error)});
    const std::size_t index = fake->streams.size() - 1;
    return shell::InputStream(
        [fake, index]() -> Status {
          std::lock_guard inner(fake->mutex);
          if (fake->play_error) return std::unexpected(*fake->play_error);
          fake->streams[index].playing = true;
          return {};
        },
        [fake, index] {
          std::lock_guard inner(fake->mutex);
          if (fake->on_close) fake->on_close();
          auto& s = fake->streams[index];
          s.closed = true;
          s.playing = false;
          s.on_data = {};  // the callbacks, and the buffer they share, are released here
          s.on_error = {};
        });
  };
  return device;
}

}  // namespace

shell::CaptureHost fake_capture_host(std::shared_ptr<FakeCapture> fake) {
  return {[fake]() -> Result<std::optional<shell::InputDevice>> {
    {
      std::lock_guard lock(fake->mutex);
      if (fake->host_error) return std::unexpected(*fake->host_error);
      if (!fake->has_device) return std::optional<shell::InputDevice>{};
    }
    return fake_device(fake);
  }};
}

}  // namespace orlune::test
