#include "audio/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "audio/wav.h"
#include "base/files.h"
#include "base/stderr_line.h"

namespace orlune::audio {

namespace {

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

// The pieces of `writer` from the spool's cursor to where its blocks end now, and the cursor
// moved past them. The blocks never move, so the pieces stay readable after the lock is
// released; the capture only ever writes past them.
std::vector<std::span<const std::uint8_t>> take_new(Spool& spool, const WavWriter& writer) {
  std::vector<std::span<const std::uint8_t>> pieces;
  const auto& chunks = writer.bytes.chunks;
  for (std::size_t i = spool.chunk; i < chunks.size(); ++i) {
    const std::size_t from = i == spool.chunk ? spool.offset : 0;
    if (chunks[i].size > from)
      pieces.emplace_back(chunks[i].data.get() + from, chunks[i].size - from);
    spool.chunk = i;
    spool.offset = chunks[i].size;
  }
  return pieces;
}

void write_pieces(Spool& spool, const std::vector<std::span<const std::uint8_t>>& pieces) {
  if (spool.broken || spool.fd < 0 || pieces.empty()) return;
  for (auto piece : pieces) {
    auto written = write_all(
        spool.fd, std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
    if (!written) {
      spool.broken = true;
      write_stderr_line("recording file: " + spool.path.string() + ": " + written.error());
      return;
    }
  }
  // On the disk, not only in the page cache: a power cut loses no more than a kill.
  if (::fdatasync(spool.fd) != 0) {
    spool.broken = true;
    write_stderr_line("recording file: " + spool.path.string() + ": " + system_error_text(errno));
  }
}

void close_fd(Spool& spool) {
  if (spool.fd >= 0) ::close(spool.fd);
  spool.fd = -1;
}

}  // namespace

Spool::Spool(Spool&& other) noexcept {
  *this = std::move(other);
}

Spool& Spool::operator=(Spool&& other) noexcept {
  if (this == &other) return *this;
  close_fd(*this);
  fd = std::exchange(other.fd, -1);
  id = std::move(other.id);
  path = std::move(other.path);
  sample_rate = other.sample_rate;
  chunk = other.chunk;
  offset = other.offset;
  broken = other.broken;
  return *this;
}

Spool::~Spool() {
  close_fd(*this);
}

Result<Spool> open_spool(const std::filesystem::path& dir, const WavWriter& writer,
                         KeptClock::time_point now) {
  auto id = new_kept_id(dir, now);
  if (!id) return std::unexpected(std::move(id.error()));
  Spool spool;
  spool.id = std::move(*id);
  spool.path = dir / (spool.id + ".wav");
  spool.sample_rate = writer.sample_rate;
  // The writer's first block starts with room for the header, filled only at the end; the file
  // gets its own header now instead.
  spool.offset = writer.header_room ? kWavHeaderSize : 0;
  spool.fd = ::open(spool.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (spool.fd < 0) return std::unexpected(spool.path.string() + ": " + system_error_text(errno));
  const auto header = wav_header_mono16(writer.sample_rate, 0);
  if (auto written = write_all(
          spool.fd, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
      !written) {
    ::unlink(spool.path.c_str());
    return std::unexpected(spool.path.string() + ": " + written.error());
  }
  return spool;
}

void spool_new_audio(Spool& spool, SampleBuffer& buffer) {
  std::vector<std::span<const std::uint8_t>> pieces;
  {
    std::lock_guard lock(buffer.mutex);
    pieces = take_new(spool, buffer.wav);
  }
  write_pieces(spool, pieces);
}

Result<std::string> finish_spool(Spool&& spool, SampleBuffer& buffer) {
  Spool owned = std::move(spool);
  spool_new_audio(owned, buffer);
  std::uint32_t data_bytes = 0;
  {
    std::lock_guard lock(buffer.mutex);
    data_bytes = static_cast<std::uint32_t>(buffer.wav.data_bytes);
  }
  const auto header = wav_header_mono16(owned.sample_rate, data_bytes);
  std::string error;
  if (owned.broken)
    error = "incomplete";
  else if (::pwrite(owned.fd, header.data(), header.size(), 0) !=
               static_cast<ssize_t>(header.size()) ||
           ::fsync(owned.fd) != 0)
    error = system_error_text(errno);
  if (error.empty()) return owned.id;
  // The caller has the whole recording in memory: a partial file would only come back at the
  // next start as a second, shorter copy.
  const std::string path = owned.path.string();
  discard_spool(std::move(owned));
  return std::unexpected(path + ": " + error);
}

void discard_spool(Spool&& spool) {
  Spool owned = std::move(spool);
  close_fd(owned);
  ::unlink(owned.path.c_str());
}

}  // namespace orlune::audio
