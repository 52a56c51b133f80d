#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace orlune::shell {

// Sample types as the capture layer names them ("I16", "F32", ...). The libpulse backend only
// ever reports I16 and F32: the sound server converts every other format to float for us. The
// recorder's rules are defined over the device's format all the same (I16, U16 and F32 are
// captured in their own type, any other format fails with "unsupported sample format: <name>"),
// so U16 and the names that error gives stay here for a backend whose devices report them, and
// for the tests that hold the recorder to those rules.
enum class SampleFormat : std::uint8_t { I16, I24, I32, U8, U16, F32, F64 };

constexpr std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I24:
      return "I24";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  return "?";
}

// What a stream is built with; the buffer size is always the platform's default.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
};

// A device's own input configuration.
struct SupportedStreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat sample_format = SampleFormat::I16;
};

// One delivered buffer of interleaved samples. The alternative held decides the stream's sample
// type. Called on the capture layer's own real-time thread. A backend that cannot deliver a type
// refuses to build the stream with "unsupported sample format: <name>" (libpulse has no U16).
using DataCallback = std::variant<std::function<void(std::span<const std::int16_t>)>,
                                  std::function<void(std::span<const std::uint16_t>)>,
                                  std::function<void(std::span<const float>)>>;

// Called on the capture thread when the running stream fails, with the layer's error text.
using ErrorCallback = std::function<void(const std::string&)>;

// A built input stream. Capture runs from a successful play() until the stream is destroyed;
// once the destructor has returned, neither callback runs again.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<SupportedStreamConfig> default_input_config() = 0;
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                  DataCallback on_data,
                                                                  ErrorCallback on_error) = 0;
};

// The capture layer's host: the system's audio service. Every call happens on the one thread
// that owns the microphone.
class CaptureHost {
 public:
  virtual ~CaptureHost() = default;
  // Null when the system has no default input device; an error when the audio service itself
  // cannot be reached.
  virtual Result<std::unique_ptr<InputDevice>> default_input_device() = 0;
  // The input called `name` (InputSource::name); null when the system has none of that name
  // (a microphone unplugged since it was chosen).
  virtual Result<std::unique_ptr<InputDevice>> input_device(const std::string& name) = 0;
};

// One input the user can choose: the stable name a choice is stored by, and the description
// people read ("Built-in Audio Analog Stereo").
struct InputSource {
  std::string name;
  std::string description;
  friend bool operator==(const InputSource&, const InputSource&) = default;
};

// The inputs the audio service offers for recording, in its order, without the monitors of its
// outputs. Callable from any thread.
class InputSources {
 public:
  virtual ~InputSources() = default;
  virtual Result<std::vector<InputSource>> list() = 0;
  // From the first call on, `changed` gets the whole list again whenever an input comes or
  // goes (hot-plugging), on the audio service's own thread. Later calls change nothing.
  virtual void watch(std::function<void(std::vector<InputSource>)> changed) = 0;
};

}  // namespace orlune::shell
