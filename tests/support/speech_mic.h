#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orlune::testing {

// The harness's virtual microphone (a PulseAudio pipe source, mono 16-bit at 16 kHz) fed in
// real time: silence, and what `say` queued. The pipe source has no clock, so pacing the
// writes is what gives a recording its real length, and silence keeps a recording that
// outlasts the speech from blocking.
class Microphone {
 public:
  static constexpr int kRate = 16000;

  explicit Microphone(const std::string& fifo);
  ~Microphone();
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;

  void say(const std::vector<std::int16_t>& samples);
  // Everything queued has been written.
  bool quiet();

 private:
  std::mutex mutex_;
  std::deque<std::int16_t> queued_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// `text` spoken by espeak-ng (US English, the voice and rate the local service recognises
// well) in the microphone's format; empty when espeak-ng or sox fail. Works in `dir`.
std::vector<std::int16_t> speech(const std::filesystem::path& dir, const std::string& text);

}  // namespace orlune::testing
