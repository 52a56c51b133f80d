/*
 * Reads the harness's request log, one JSON object per line, and keeps the transcription requests
 * in log order.
 */
#include "support/service_requests.h"

#include <string>

#include "support/files.h"
#include "support/harness.h"

namespace orlune::test {

std::vector<nlohmann::json> transcriptions_received() {
  std::vector<nlohmann::json> out;
  const std::string log = read_file(harness_env("ORLUNE_TEST_API_REQUESTS"));
  // A last line still without its line break is left out, as it may be half written.
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    auto request = nlohmann::json::parse(log.substr(at, end - at), nullptr, false);
    if (request.is_object() && request.value("target", "") == "/v1/transcribe" &&
        request.value("method", "") == "POST")
      out.push_back(std::move(request));
  }
  return out;
}

}  // namespace orlune::test
