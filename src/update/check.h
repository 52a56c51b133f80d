#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "update/release_manifest.h"

namespace orlune::update {

// One answer of an update endpoint: its status and whole body.
struct EndpointReply {
  long status = 0;
  std::string body;
};
// Sends a GET with these header lines; fails when nothing came back.
using HttpGet = std::function<Result<EndpointReply>(const std::string& url,
                                                    const std::vector<std::string>& headers)>;

struct CheckConfig {
  std::span<const std::string_view> endpoints{};
  std::string_view current_version;
  std::string_view target = "linux";
  std::string_view arch = "x86_64";
  std::string_view bundle_type = "app";
  std::string user_agent{};
};

// A newer release than the running one, with the download for this platform.
struct FoundUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  ReleaseDownload download;
  std::string raw_json;  // the manifest's text exactly as the endpoint sent it
  friend bool operator==(const FoundUpdate&, const FoundUpdate&) = default;
};

// Asks the endpoints in order (see the comments in check.cpp for which answers end the
// search). Nothing when the release is not newer than the running version.
Result<std::optional<FoundUpdate>> check_for_update(const CheckConfig& config, const HttpGet& get);

}  // namespace orlune::update
