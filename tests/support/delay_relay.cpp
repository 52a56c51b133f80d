#include "support/delay_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orlune::test {

namespace {

using Clock = std::chrono::steady_clock;

// How long a blocked relay thread may take to notice the relay is going away.
constexpr std::chrono::milliseconds kStopCheck{20};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int poll_ms(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kStopCheck).count());
}

}  // namespace

struct DelayRelay::State {
  int target_port = 0;
  std::chrono::milliseconds delay{0};
  Clock::time_point deadline;
  std::atomic<bool> stopping{false};
  int listen_fd = -1;
  int port = 0;
  std::mutex mutex;
  std::vector<std::thread> threads;

  bool done() const { return stopping.load() || Clock::now() >= deadline; }

  // Moves bytes from `from` to `to`, each one `delay` after it arrived or after `open`,
  // whichever is later; ends the write side once `from` has ended and everything is passed on.
  void pump(int from, int to, Clock::time_point open) {
    std::deque<std::pair<Clock::time_point, std::string>> held;
    bool ended = false;
    while (!done() && !(ended && held.empty())) {
      auto due = held.empty() ? Clock::now() + kStopCheck : held.front().first;
      pollfd p{from, POLLIN, 0};
      int ready = ended ? 0 : ::poll(&p, 1, poll_ms(due));
      if (ended)
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), kStopCheck));
      if (ready > 0) {
        char buffer[65536];
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0)
          ended = true;
        else
          held.emplace_back(std::max(Clock::now(), open) + delay,
                            std::string(buffer, static_cast<std::size_t>(n)));
      }
      while (!held.empty() && held.front().first <= Clock::now()) {
        const std::string& bytes = held.front().second;
        for (std::size_t sent = 0; sent < bytes.size();) {
          ssize_t n = ::send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += static_cast<std::size_t>(n);
        }
        held.pop_front();
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  void serve(int client_fd) {
    auto client = std::make_shared<Fd>(client_fd);
    auto server = std::make_shared<Fd>(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(target_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server->fd < 0 || ::connect(server->fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      return;
    // The kernel completed the client's handshake before accept; a distant service would
    // have taken a round trip for it, so nothing passes before that round trip is over.
    const auto open = Clock::now() + 2 * delay;
    std::thread back([this, client, server, open] { pump(server->fd, client->fd, open); });
    pump(client->fd, server->fd, open);
    back.join();
  }

  void accept_loop() {
    while (!done()) {
      pollfd p{listen_fd, POLLIN, 0};
      if (::poll(&p, 1, poll_ms(deadline)) <= 0) continue;
      int client = ::accept(listen_fd, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mutex);
      threads.emplace_back([this, client] { serve(client); });
    }
  }
};

DelayRelay::DelayRelay(int target_port, std::chrono::milliseconds delay, std::chrono::seconds limit)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.target_port = target_port;
  s.delay = delay;
  s.deadline = Clock::now() + limit;
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (s.listen_fd < 0 || ::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
      ::listen(s.listen_fd, 16) != 0 ||
      ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    if (s.listen_fd >= 0) ::close(s.listen_fd);
    throw std::runtime_error("delay relay: cannot listen on 127.0.0.1");
  }
  s.port = ntohs(at.sin_port);
  std::lock_guard lock(s.mutex);
  s.threads.emplace_back([&s] { s.accept_loop(); });
}

DelayRelay::~DelayRelay() {
  state_->stopping = true;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    threads.swap(state_->threads);
  }
  // The accept loop is first: once it is joined, no thread is added any more.
  for (auto& t : threads) t.join();
  std::lock_guard lock(state_->mutex);
  for (auto& t : state_->threads) t.join();
  ::close(state_->listen_fd);
}

int DelayRelay::port() const {
  return state_->port;
}

}  // namespace orlune::test
