#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/http.h"
#include "base/result.h"

namespace orlune::update {

// Receives the download's progress messages in the order they happen: {"seq", "event":
// "Started", "data": {"contentLength"}}, then {"seq", "event": "Progress", "data":
// {"chunkLength"}} per piece, then {"seq", "event": "Finished"}; "seq" counts from 0.
using ProgressSink = std::function<void(nlohmann::ordered_json message)>;

struct DownloadRequest {
  std::string url;
  std::string user_agent;
};

// The whole archive, in memory: nothing reaches the disk before its signature is checked. A
// status outside 2xx fails with "`Download request failed with status: 404 Not Found`".
Result<std::vector<std::uint8_t>> download_release(const DownloadRequest& request,
                                                   const api::ClientOptions& options,
                                                   const ProgressSink& progress);

}  // namespace orlune::update
