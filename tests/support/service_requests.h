#pragma once
// What the harness's fake service process received, from its request log.

#include <nlohmann/json.hpp>
#include <vector>

namespace orlune::test {

// The transcriptions the harness's fake service received, oldest first: the POSTs to
// /v1/transcribe (not the connection warm-up, a HEAD without the token).
std::vector<nlohmann::json> transcriptions_received();

}  // namespace orlune::test
