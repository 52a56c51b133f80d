#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orlune::shell {

// The desktop's handling of the application's URL scheme. It hands over what a launch carried
// as it was given (on Linux, the command-line arguments, of which the links are some): which
// of them are links on the scheme, and their normalised form, is the application's to decide
// (app/deep_link.h). UI thread only.
class DeepLinkService {
 public:
  virtual ~DeepLinkService() = default;
  // Makes this executable the desktop's handler for the scheme. The desktop's tools are slow,
  // so this may finish in the background: `done` gets the outcome, possibly on another thread.
  virtual void register_all(std::function<void(Status)> done) = 0;
  // What each later launch that carried anything handed to the running program, as given.
  virtual void listen(std::function<void(const std::vector<std::string>& given)> handler) = 0;
  // What this process was launched with, as given.
  virtual Result<std::vector<std::string>> launch_arguments() = 0;
};

}  // namespace orlune::shell
