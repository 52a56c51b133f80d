#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace orlune::shell {

// The desktop's handling of the application's URL scheme. UI thread only.
struct DeepLinkService {
  // Makes this executable the desktop's handler for the scheme. The desktop's tools are slow,
  // so this may finish in the background: `done` gets the outcome, possibly on another thread.
  std::function<void(std::function<void(Status)> done)> register_all;
  // Subscribes to the event "deep-link://new-url": links that reach the running program from
  // a later launch, as the JSON array of their texts.
  std::function<void(std::function<void(std::string_view payload_json)>)> listen;
  // The links this process was launched with.
  std::function<Result<std::vector<std::string>>()> launch_urls;
};

}  // namespace orlune::shell
