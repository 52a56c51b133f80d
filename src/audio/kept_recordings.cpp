/*
 * Stores each recording as a WAV and a JSON record that share an id. The record marks a recording
 * as kept: listing and pruning go by it, and a WAV without one counts as unfinished. Writers put
 * the audio down first and the record second, then prune with that id exempt. Recovery mends
 * headers, supplies missing records and clears leftovers; it must run before anything captures
 * into the folder, since a WAV still growing looks like one cut short.
 */
#include "audio/kept_recordings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>

#include "audio/wav.h"
#include "base/files.h"
#include "base/stderr_line.h"

namespace orlune::audio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoSuchRecording = "no such kept recording";
constexpr std::string_view kRecordLost = "the record of this recording was damaged";

void report(std::string_view id, std::string_view problem) {
  write_stderr_line("kept recording " + std::string(id) + ": " + std::string(problem));
}

fs::path wav_path(const fs::path& dir, std::string_view id) {
  return dir / (std::string(id) + ".wav");
}
fs::path record_path(const fs::path& dir, std::string_view id) {
  return dir / (std::string(id) + ".json");
}

std::int64_t to_ms(KeptClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Reads little-endian whatever the host's byte order: 80 3E 00 00 gives 0x3E80, which is 16000.
// The casts keep a high top byte from overflowing an int.
std::uint32_t get_u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Accepts only a data chunk at byte 36, which the fixed offsets used below rely on. The length
// test comes first so that a short read is not compared past its end.
bool is_our_header(std::span<const std::uint8_t> h) {
  return h.size() >= kWavHeaderSize && std::memcmp(h.data(), "RIFF", 4) == 0 &&
         std::memcmp(h.data() + 8, "WAVE", 4) == 0 && std::memcmp(h.data() + 36, "data", 4) == 0;
}

// Length of mono 16-bit audio of `data_bytes` at the rate the header names.
double seconds_of(std::span<const std::uint8_t> header, std::uint64_t data_bytes) {
  // Two bytes per sample: 32000 bytes at 16000 Hz give 1 second. An unknown header or a zero rate
  // gives 0.
  if (!is_our_header(header)) return 0;
  const std::uint32_t rate = get_u32(header.data() + 24);
  return rate == 0 ? 0 : static_cast<double>(data_bytes / 2) / rate;
}

std::string record_text(std::int64_t kept_at_ms, double seconds, std::string_view error) {
  nlohmann::ordered_json record;
  record["keptAt"] = kept_at_ms;
  record["seconds"] = seconds;
  record["error"] = std::string(error);
  return record.dump();
}

Result<KeptRecording> read_record(const fs::path& dir, std::string_view id) {
  auto text = read_file(record_path(dir, id));
  if (!text) return std::unexpected(text.error());
  // With exceptions off, broken text comes back as a discarded value; the type checks that follow
  // keep get() from throwing on members of the wrong type.
  auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::unexpected("not JSON");
  if (!json.is_object()) return std::unexpected("not a JSON object");
  auto kept_at = json.find("keptAt");
  auto seconds = json.find("seconds");
  auto error = json.find("error");
  if (kept_at == json.end() || !kept_at->is_number_integer())
    return std::unexpected("no integer keptAt");
  if (seconds == json.end() || !seconds->is_number()) return std::unexpected("no number seconds");
  if (error == json.end() || !error->is_string()) return std::unexpected("no text error");
  KeptRecording kept{.id = std::string(id),
                     .kept_at_ms = kept_at->get<std::int64_t>(),
                     .seconds = seconds->get<double>(),
                     .error = error->get<std::string>()};
  std::error_code ec;
  // Taken from the disk, not the record, so that pruning adds up what the WAV files really hold.
  kept.bytes = fs::file_size(wav_path(dir, id), ec);
  if (ec) return std::unexpected("its audio is missing");
  return kept;
}

// "20261217-041500-123": sorts by time, and the page can pass it back without escaping.
std::string id_for(KeptClock::time_point now) {
  const std::int64_t ms = to_ms(now);
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  // UTC, so that a change of time zone or summer time cannot make a later id sort earlier.
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y%m%d-%H%M%S", &utc);
  std::array<char, 8> millis{};
  // Three digits keep text order equal to time order: 7 ms becomes "-007", which sorts before
  // "-123".
  std::snprintf(millis.data(), millis.size(), "-%03d", static_cast<int>(ms % 1000));
  return std::string(text.data()) + millis.data();
}

struct FileRead {
  std::vector<std::uint8_t> header;  // up to the first 44 bytes
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
};

Result<FileRead> read_wav_start(const fs::path& path) {
  // A symbolic link in place of the WAV fails to open. Size, time and header all come from this
  // one descriptor, so they describe the same file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  FileRead out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(std::generic_category().message(error));
  }
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime_ms = std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;
  out.header.resize(kWavHeaderSize);
  const ssize_t n = ::pread(fd, out.header.data(), kWavHeaderSize, 0);
  ::close(fd);
  // A short or failed read leaves a short header, which is_our_header rejects.
  out.header.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Sets the two size fields to the audio really on disk (an odd last byte is half a sample and
// goes). Returns the data length.
Result<std::uint64_t> repair_header(const fs::path& path, const FileRead& file) {
  // Needs a file of at least 44 bytes, or the subtraction wraps. A file of 1045 bytes holds 1001
  // after the header, rounded down to 1000.
  const std::uint64_t data = (file.size - kWavHeaderSize) & ~std::uint64_t{1};
  const std::uint64_t limit = std::uint64_t{0xFFFFFFFFu} - 36;
  // The RIFF size is 36 more than the data size and must fit 32 bits too, so the largest even
  // length is 4294967258; ftruncate cuts off audio beyond it.
  const auto data32 = static_cast<std::uint32_t>(std::min(data, limit & ~std::uint64_t{1}));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  std::array<std::uint8_t, 4> riff{}, size{};
  for (int i = 0; i < 4; ++i) {
    riff[i] = static_cast<std::uint8_t>((36 + data32) >> (8 * i));
    size[i] = static_cast<std::uint8_t>(data32 >> (8 * i));
  }
  // Each step runs only if the one before succeeded. A kill in between leaves either correct sizes
  // or a mismatch that the next start repairs again.
  bool ok = ::pwrite(fd, riff.data(), 4, 4) == 4 && ::pwrite(fd, size.data(), 4, 40) == 4 &&
            ::ftruncate(fd, static_cast<off_t>(kWavHeaderSize + data32)) == 0 && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok) return std::unexpected(std::generic_category().message(error));
  return data32;
}

// Errors are dropped, and a file already gone is not one, so this also clears a pair with one half
// missing.
void remove_files(const fs::path& dir, std::string_view id) {
  std::error_code ec;
  // The audio first: a record left alone is cleared at the next start, while a WAV left
  // alone would come back as a recording the program ended on.
  fs::remove(wav_path(dir, id), ec);
  fs::remove(record_path(dir, id), ec);
}

void recover_one(const fs::path& dir, std::string_view id) {
  auto file = read_wav_start(wav_path(dir, id));
  if (!file) return report(id, "cannot be read: " + file.error());
  if (file->size < kWavHeaderSize) {
    // A kill before the header was whole: there is no audio to keep.
    report(id, "holds no audio (" + std::to_string(file->size) + " bytes), removed");
    return remove_files(dir, id);
  }
  if (!is_our_header(file->header)) return report(id, "is not a WAV file, left as it is");

  std::uint64_t data = get_u32(file->header.data() + 40);
  const bool sizes_right =
      file->size == kWavHeaderSize + data && get_u32(file->header.data() + 4) == 36 + data;
  bool repaired = false;
  if (!sizes_right) {
    auto fixed = repair_header(wav_path(dir, id), *file);
    if (!fixed) return report(id, "header cannot be repaired: " + fixed.error());
    data = *fixed;
    repaired = true;
    report(id, "header set to the " + std::to_string(data) + " bytes of audio on disk");
  }

  // The header read before the repair still serves: the repair changes only the sizes, not the
  // rate.
  const double seconds = seconds_of(file->header, data);
  auto record = read_record(dir, id);
  std::error_code ec;
  // read_record fails for an absent file as well as a damaged one; this tells them apart, because
  // each gets its own reason.
  const bool has_record = fs::exists(record_path(dir, id), ec);
  std::optional<std::string> rewrite;
  if (!has_record) {
    rewrite = record_text(file->mtime_ms, seconds, kEndedBeforeTranscription);
  } else if (!record) {
    report(id, "record unreadable (" + record.error() + "), rebuilt from the audio");
    rewrite = record_text(file->mtime_ms, seconds, kRecordLost);
  } else if (repaired) {
    // Only the length was wrong, so the time kept and the reason survive.
    rewrite = record_text(record->kept_at_ms, seconds, record->error);
  }
  if (rewrite)
    if (auto written = replace_file(record_path(dir, id), *rewrite); !written)
      report(id, "record cannot be written: " + written.error());
}

}  // namespace

// Without dots or slashes an id stays a single name inside the folder. The test is wider than what
// id_for makes: "a_1" passes too.
bool valid_kept_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  auto word = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (!word(id.front())) return false;
  return std::ranges::all_of(id, [&](char c) { return word(c) || c == '-' || c == '_'; });
}

Result<std::string> new_kept_id(const fs::path& dir, KeptClock::time_point now) {
  if (auto made = make_private_dir(dir); !made) return std::unexpected(made.error());
  std::string id = id_for(now);
  std::error_code ec;
  // A second recording in the same millisecond gets "-2", as in "20261217-041500-123-2", and a
  // third "-3".
  for (int n = 2; fs::exists(wav_path(dir, id), ec); ++n)
    id = id_for(now) + "-" + std::to_string(n);
  return id;
}

Result<KeptRecording> keep_recording(const fs::path& dir, const ByteChunks& wav,
                                     std::string_view error, KeptClock::time_point now,
                                     const KeptLimits& limits) {
  auto new_id = new_kept_id(dir, now);
  if (!new_id) return std::unexpected(std::move(new_id.error()));
  const std::string id = std::move(*new_id);

  // The header may be split over pieces: from pieces of 30 and 100 bytes the loop takes 30 and
  // then 14.
  std::vector<std::uint8_t> header;
  for (auto piece : wav.pieces()) {
    header.insert(header.end(), piece.begin(),
                  piece.begin() + static_cast<std::ptrdiff_t>(
                                      std::min(piece.size(), kWavHeaderSize - header.size())));
    if (header.size() == kWavHeaderSize) break;
  }
  const std::uint64_t bytes = wav.size();
  KeptRecording kept{
      .id = id,
      .kept_at_ms = to_ms(now),
      .seconds = seconds_of(header, bytes >= kWavHeaderSize ? bytes - kWavHeaderSize : 0),
      .error = std::string(error),
      .bytes = bytes,
  };
  // The audio first: a kill before the record leaves a WAV that the next start adopts.
  if (auto written = replace_file(wav_path(dir, id), wav); !written)
    return std::unexpected(written.error());
  // If this fails the caller gets an error, yet the WAV stays, and recovery gives it a record at
  // the next start.
  if (auto written = replace_file(record_path(dir, id),
                                  record_text(kept.kept_at_ms, kept.seconds, kept.error));
      !written)
    return std::unexpected(written.error());
  prune_kept_recordings(dir, now, limits, id);
  return kept;
}

Status update_kept_error(const fs::path& dir, std::string_view id, std::string_view error,
                         KeptClock::time_point now, const KeptLimits& limits) {
  if (!valid_kept_id(id)) return std::unexpected(std::string(kNoSuchRecording));
  std::string text;
  if (auto record = read_record(dir, id)) {
    // The time kept stays that of the first record, so a failed retry does not restart the age
    // limit.
    text = record_text(record->kept_at_ms, record->seconds, error);
  } else {
    // Written while it was captured: whole, with its header, but no record yet.
    auto file = read_wav_start(wav_path(dir, id));
    if (!file || file->size < kWavHeaderSize || !is_our_header(file->header))
      return std::unexpected(std::string(kNoSuchRecording));
    // The length comes from the file's size, and the time kept is now, since no readable record
    // holds an earlier one.
    text = record_text(to_ms(now), seconds_of(file->header, file->size - kWavHeaderSize), error);
  }
  if (auto written = replace_file(record_path(dir, id), text); !written) return written;
  prune_kept_recordings(dir, now, limits, id);
  return {};
}

std::vector<KeptRecording> list_kept_recordings(const fs::path& dir) {
  std::vector<KeptRecording> kept;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing; the list then holds
  // what was found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    const std::string id = path.stem().string();
    if (!valid_kept_id(id)) continue;
    if (auto record = read_record(dir, id)) kept.push_back(std::move(*record));
  }
  // Equal times fall back on the id, so the order is fixed: "20261217-041500-123-2" comes before
  // "20261217-041500-123".
  std::ranges::sort(kept, [](const KeptRecording& a, const KeptRecording& b) {
    return a.kept_at_ms != b.kept_at_ms ? a.kept_at_ms > b.kept_at_ms : a.id > b.id;
  });
  return kept;
}

Result<ByteChunks> read_kept_recording(const fs::path& dir, std::string_view id) {
  if (!valid_kept_id(id)) return std::unexpected(std::string(kNoSuchRecording));
  std::error_code ec;
  // The record is tested for presence only, not parsed, so a damaged one does not keep its audio
  // from being read.
  if (!fs::exists(record_path(dir, id), ec)) return std::unexpected(std::string(kNoSuchRecording));
  auto text = read_file(wav_path(dir, id));
  if (!text) return std::unexpected(text.error());
  ByteChunks wav;
  ByteChunk chunk = new_chunk(text->size());
  if (!chunk.data && !text->empty()) return std::unexpected("out of memory");
  std::memcpy(chunk.data.get(), text->data(), text->size());
  chunk.size = text->size();
  wav.chunks.push_back(std::move(chunk));
  return wav;
}

Status discard_kept_recording(const fs::path& dir, std::string_view id) {
  std::error_code ec;
  if (!valid_kept_id(id) ||
      (!fs::exists(wav_path(dir, id), ec) && !fs::exists(record_path(dir, id), ec)))
    return std::unexpected(std::string(kNoSuchRecording));
  remove_files(dir, id);
  return {};
}

// Works from the list, so a WAV without a readable record is neither counted nor removed, which
// spares a recording still being captured.
void prune_kept_recordings(const fs::path& dir, KeptClock::time_point now, const KeptLimits& limits,
                           std::string_view keep) {
  std::vector<KeptRecording> kept = list_kept_recordings(dir);  // newest first
  std::size_t count = kept.size();
  std::uint64_t total = 0;
  for (const KeptRecording& k : kept) total += k.bytes;
  const std::int64_t oldest_allowed =
      to_ms(now) - std::chrono::duration_cast<std::chrono::milliseconds>(limits.age).count();
  // Goes from the oldest up, lowering count and total at each removal. With a 500 MB limit and
  // entries of 300, 150 and 100 MB, newest first, the total is 550; dropping the 100 leaves 450
  // and the others stay.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    // Skipped but still counted: when this one alone exceeds the byte limit, the others all go.
    if (it->id == keep) continue;
    const bool too_old = it->kept_at_ms < oldest_allowed;
    if (!too_old && count <= limits.count && total <= limits.bytes) continue;
    remove_files(dir, it->id);
    --count;
    total -= it->bytes;
  }
}

void recover_kept_recordings(const fs::path& dir, KeptClock::time_point now,
                             const KeptLimits& limits) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  // Tighten a folder someone widened; its files were made 0600.
  if (auto made = make_private_dir(dir); !made)
    write_stderr_line("kept recordings: " + made.error());
  // Listed in full first, because the loop below adds and removes files, and whether a running
  // directory_iterator sees such changes is unspecified.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  for (const fs::path& path : entries) {
    const std::string name = path.filename().string();
    const std::string id = path.stem().string();
    if (name.starts_with(".") && name.ends_with(".tmp")) {
      fs::remove(path, ec);  // a save that a kill interrupted; the old file is whole
    } else if (path.extension() == ".wav" && valid_kept_id(id)) {
      recover_one(dir, id);
    } else if (path.extension() == ".json" && valid_kept_id(id) &&
               !fs::exists(wav_path(dir, id), ec)) {
      fs::remove(path, ec);  // its audio was discarded before the kill
    }
  }
  // Comes last, so that recordings given a record just now count towards the limits.
  prune_kept_recordings(dir, now, limits);
}

nlohmann::ordered_json kept_recordings_json(const std::vector<KeptRecording>& kept) {
  // An explicit array, so that an empty store gives [] and not null.
  auto list = nlohmann::ordered_json::array();
  for (const KeptRecording& k : kept) {
    nlohmann::ordered_json item;
    item["id"] = k.id;
    item["keptAt"] = k.kept_at_ms;
    item["seconds"] = k.seconds;
    item["error"] = k.error;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace orlune::audio
