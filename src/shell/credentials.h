#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::shell {

// The system credential store, one entry per key for this application.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::optional<std::string>> read(std::string_view key) = 0;
  virtual Status write(std::string_view key, std::string_view secret) = 0;
  virtual Status remove(std::string_view key) = 0;  // absence is not an error
};

}  // namespace orlune::shell
