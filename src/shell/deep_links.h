#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orlune::shell {

// The desktop's handling of the application's URL scheme. UI thread only.
class DeepLinkService {
 public:
  virtual ~DeepLinkService() = default;
  // Makes this executable the desktop's handler for the scheme. The desktop's tools are slow,
  // so this may finish in the background: `done` gets the outcome, possibly on another thread.
  virtual void register_all(std::function<void(Status)> done) = 0;
  // Links that reach the running program from a later launch, as they were given.
  virtual void listen(std::function<void(const std::vector<std::string>& urls)> handler) = 0;
  // The links this process was launched with.
  virtual Result<std::vector<std::string>> launch_urls() = 0;
};

}  // namespace orlune::shell
