/*
 * Collects what a clipboard's owner writes to a descriptor, alternating poll and read until the
 * writer closes its end, time runs out or a call fails. A failure discards the bytes gathered so
 * far, and the descriptor stays open for the caller.
 */
#include "platform/linux/clipboard_loan.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orlune::platform::linux::clipboard_loan {

Result<std::string> read_to_end(int fd, BootClock::time_point deadline, std::string_view late) {
  std::string bytes;
  char chunk[65536];
  while (true) {
    // Rounded up, so that a last 0.3 ms still polls for 1 ms instead of counting as late.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - BootClock::now());
    pollfd readable{fd, POLLIN, 0};
    const int ready =
        left.count() > 0
            ? ::poll(&readable, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)))
            : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return std::unexpected(std::string(late));
    if (ready < 0) return std::unexpected("poll: " + std::string(std::strerror(errno)));
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return std::unexpected("read: " + std::string(std::strerror(errno)));
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace orlune::platform::linux::clipboard_loan
