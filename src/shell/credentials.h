#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace orlune::shell {

// The system credential store, one entry per key for this application.
struct CredentialStore {
  std::function<Result<std::optional<std::string>>(std::string_view key)> read;
  std::function<Status(std::string_view key, std::string_view secret)> write;
  std::function<Status(std::string_view key)> remove;  // absence is not an error
};

}  // namespace orlune::shell
