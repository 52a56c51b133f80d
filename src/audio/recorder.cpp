#include "audio/recorder.h"

#include <utility>

#include "audio/wav.h"
#include "base/stderr_line.h"

namespace orlune::audio {

namespace {

template <typename T>
std::function<void(std::span<const T>)> appender(const std::shared_ptr<SampleBuffer>& buffer) {
  return [buffer](std::span<const T> input) { append_samples(*buffer, input); };
}

}  // namespace

Result<Recorder> Recorder::start(shell::CaptureHost& host, const std::string& source) {
  auto device = source.empty() ? host.default_input_device() : host.input_device(source);
  if (!device) return std::unexpected(std::move(device.error()));
  const bool fell_back = !source.empty() && !*device;
  if (fell_back) {
    device = host.default_input_device();
    if (!device) return std::unexpected(std::move(device.error()));
  }
  if (!*device) return std::unexpected("no default input device");
  shell::InputDevice& input = **device;

  auto config = input.default_input_config();
  if (!config) return std::unexpected(std::move(config.error()));

  auto samples = std::make_shared<SampleBuffer>();
  samples->wav = start_wav_mono16(config->channels, config->sample_rate);
  shell::DataCallback on_data;
  switch (config->sample_format) {
    case shell::SampleFormat::I16:
      on_data = appender<std::int16_t>(samples);
      break;
    case shell::SampleFormat::U16:
      on_data = appender<std::uint16_t>(samples);
      break;
    case shell::SampleFormat::F32:
      on_data = appender<float>(samples);
      break;
    default:
      return std::unexpected("unsupported sample format: " +
                             std::string(shell::sample_format_name(config->sample_format)));
  }

  const shell::StreamConfig stream_config{config->channels, config->sample_rate};
  auto stream = input.build_input_stream(stream_config, std::move(on_data), err_fn);
  if (!stream) return std::unexpected(std::move(stream.error()));
  if (auto played = (*stream)->play(); !played) return std::unexpected(std::move(played.error()));
  // (a stream that failed to start is destroyed on the way out)

  return Recorder{std::move(*stream), std::move(samples), config->sample_rate, config->channels,
                  fell_back};
}

Result<ByteChunks> Recorder::stop() && {
  stream.reset();  // no callback appends after this point

  // The stream is gone, so the file is ours alone: take it instead of copying it. The
  // samples are already in place; only the header is left to write.
  WavWriter captured;
  {
    std::lock_guard lock(samples->mutex);
    captured = std::move(samples->wav);
  }
  return finish_wav(std::move(captured));
}

void err_fn(const std::string& error) {
  write_stderr_line("audio stream error: " + error);
}

}  // namespace orlune::audio
