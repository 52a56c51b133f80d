// The service's answer to a transcription, as it arrives from the network.
#include <cmath>
#include <cstdint>
#include <string>

#include "api/records.h"
#include "fuzz/check.h"

using orlune::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = orlune::api::read_transcribe_response(orlune::fuzz::as_text(data, size));
  if (!read) {
    check(!read.error().empty(), "a refusal says why");
    return 0;
  }
  // What the page receives is strict JSON (a throw here is a finding too) that reads back as
  // the same record, except that numbers too large for a double become null there.
  auto page = orlune::api::to_ordered_json(*read);
  std::string text = page.dump();
  const auto& account = read->account;
  bool finite = std::isfinite(read->seconds) && std::isfinite(read->chargedVnd) &&
                std::isfinite(account.freeRemainingSeconds) &&
                std::isfinite(account.walletBalanceVnd);
  auto again = orlune::api::read_transcribe_response(text);
  check(again.has_value() == finite, "the page's record reads back unless a number overflowed");
  if (again) check(orlune::api::to_ordered_json(*again) == page, "the record reads back equal");
  return 0;
}
