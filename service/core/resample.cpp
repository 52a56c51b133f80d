/*
 * Converts a whole recording's sample rate by feeding it through one libsoxr resampler in blocks
 * and collecting the output. After the last input block the loop goes on with null input until the
 * filter has nothing left, then the result is capped at the length the rate ratio gives.
 */
#include "core/resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <type_traits>

namespace orlune::service {

namespace {

struct SoxrDeleter {
  void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using SoxrPtr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

// soxr errors are C strings, with null meaning success, so callers must pass a non-null one.
std::string failure(soxr_error_t error) {
  return std::string("resampling failed: ") + error;
}

}  // namespace

Result<std::vector<std::int16_t>> resample(std::span<const std::int16_t> samples,
                                           std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == to_rate) return std::vector<std::int16_t>(samples.begin(), samples.end());
  if (from_rate == 0 || to_rate == 0) return std::unexpected("resampling failed: rate 0");

  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  SoxrPtr resampler(soxr_create(from_rate, to_rate, 1, &error, &io, &quality, nullptr));
  if (error || !resampler) return std::unexpected(failure(error ? error : "no resampler"));

  // Input goes in blocks; a null input then drains the filter's tail.
  constexpr std::size_t kBlock = 16384;
  // Rounded up so that a partial last sample counts: 1001 samples from 48000 to 16000 Hz give
  // 333.67, so 334.
  const auto expected = static_cast<std::size_t>(
      std::ceil(static_cast<double>(samples.size()) * to_rate / from_rate));
  // Room for what one full block yields plus slack: from 48000 to 16000 Hz that is 5462 + 1024
  // samples.
  std::vector<std::int16_t> buffer(
      static_cast<std::size_t>(std::ceil(static_cast<double>(kBlock) * to_rate / from_rate)) +
      1024);
  std::vector<std::int16_t> out;
  out.reserve(expected);
  std::size_t at = 0;
  while (true) {
    const bool input_left = at < samples.size();
    std::size_t used = 0;
    std::size_t made = 0;
    error = soxr_process(resampler.get(), input_left ? samples.data() + at : nullptr,
                         input_left ? std::min(kBlock, samples.size() - at) : 0, &used,
                         buffer.data(), buffer.size(), &made);
    if (error) return std::unexpected(failure(error));
    // Advance by what soxr took, which may be less than was offered; the remainder is offered
    // again next round.
    at += used;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(made));
    // Output can be empty while input is still going in, so only an empty drain round ends the
    // loop.
    if (!input_left && made == 0) break;
  }
  if (out.size() > expected) out.resize(expected);
  return out;
}

}  // namespace orlune::service
