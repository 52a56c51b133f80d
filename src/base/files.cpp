#include "base/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace orlune {

namespace {

std::string io_error(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::generic_category().message(error);
}

// Closes a descriptor on every path out; close errors matter only on the write path, which
// closes explicitly.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

Status make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(dir.parent_path().string() + ": " + ec.message());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(io_error(dir, errno));
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(io_error(dir, errno));
  return {};
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::generic_category().message(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void block_broken_pipe_signal() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(io_error(path, errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(path, errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

namespace {

Status replace_with(const std::filesystem::path& path,
                    const std::vector<std::string_view>& pieces) {
  const auto dir = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(dir, ec.value()));

  // A fixed name: a save killed half-way leaves at most one stray file, replaced next time.
  // Removing it first means whatever sits there (even a link) is never written through.
  const auto temp = dir / ("." + path.filename().string() + ".tmp");
  ::unlink(temp.c_str());
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.fd < 0) return std::unexpected(io_error(path, errno));

  auto fail = [&](int error) -> Status {
    ::unlink(temp.c_str());
    return std::unexpected(io_error(path, error));
  };
  for (std::string_view piece : pieces) {
    if (auto written = write_all(fd.fd, piece); !written) {
      ::unlink(temp.c_str());
      return std::unexpected(path.string() + ": " + written.error());
    }
  }
  if (::fsync(fd.fd) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);

  // Makes the rename itself durable. The new file is already in place, so a folder that
  // cannot be synced does not make the save fail.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.fd >= 0) ::fsync(dir_fd.fd);
  return {};
}

}  // namespace

Status replace_file(const std::filesystem::path& path, std::string_view text) {
  return replace_with(path, {text});
}

Status replace_file(const std::filesystem::path& path, const ByteChunks& bytes) {
  std::vector<std::string_view> pieces;
  for (auto piece : bytes.pieces())
    pieces.emplace_back(reinterpret_cast<const char*>(piece.data()), piece.size());
  return replace_with(path, pieces);
}

}  // namespace orlune
