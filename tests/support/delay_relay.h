#pragma once

#include <chrono>
#include <memory>

namespace orlune::test {

// A TCP relay on 127.0.0.1 that holds every byte for `delay` before passing it on, in each
// direction, so a service on loopback answers like a distant one (a round trip costs twice
// `delay`). A new connection also pays the round trip of its TCP handshake, which the kernel
// completes on loopback at once: nothing passes in either direction before that round trip
// is over. It relays to `target_port` until it is destroyed or `limit` has passed, whichever
// comes first.
struct DelayRelay {
  DelayRelay(int target_port, std::chrono::milliseconds delay, std::chrono::seconds limit);
  ~DelayRelay();
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  int port() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orlune::test
