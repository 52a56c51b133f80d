/*
 * Feeds a FIFO from a thread that writes a tenth of a second of sound at a time, and makes speech
 * to queue there. `say` and `quiet` share queued_ with that thread under mutex_; the destructor
 * raises stop_ and joins.
 */
#include "support/speech_mic.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orlune::testing {

using namespace std::chrono_literals;

Microphone::Microphone(const std::string& fifo) {
  thread_ = std::thread([this, fifo] {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // 1600 samples, 3200 bytes: below Linux's PIPE_BUF of 4096, so a nonblocking write takes a
    // chunk whole or not at all.
    std::vector<std::int16_t> chunk(kRate / 10);
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        for (auto& s : chunk) {
          s = queued_.empty() ? 0 : queued_.front();
          if (!queued_.empty()) queued_.pop_front();
        }
      }
      if (fd >= 0) (void)!write(fd, chunk.data(), chunk.size() * 2);
      // Counting from the last deadline, not from now, keeps the time spent in the loop from
      // adding up as drift.
      next += 100ms;
      std::this_thread::sleep_until(next);
    }
    if (fd >= 0) close(fd);
  });
}

Microphone::~Microphone() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void Microphone::say(const std::vector<std::int16_t>& samples) {
  std::lock_guard lock(mutex_);
  queued_.insert(queued_.end(), samples.begin(), samples.end());
}

bool Microphone::quiet() {
  std::lock_guard lock(mutex_);
  return queued_.empty();
}

std::vector<std::int16_t> speech(const std::filesystem::path& dir, const std::string& text) {
  auto raw = dir / "speech.raw";
  std::string command = "espeak-ng -v en-us+f2 -s 140 --stdout '" + text +
                        "' | sox -t wav - -r 16000 -c 1 -b 16 -e signed-integer -t raw '" +
                        raw.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string data = bytes.str();
  // 32000 bytes give 16000 samples, one second of sound.
  std::vector<std::int16_t> samples(data.size() / 2);
  std::memcpy(samples.data(), data.data(), samples.size() * 2);
  return samples;
}

}  // namespace orlune::testing
