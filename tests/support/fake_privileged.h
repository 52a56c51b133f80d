#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/privileged.h"

namespace orlune::test {

// Records what the updater asked to do with administrator rights and answers as told: a
// refusal by default, as when the user cancels the password prompt.
class RecordingPrivilegedRunner final : public shell::PrivilegedRunner {
 public:
  Status replace_folder(const std::filesystem::path& replacement,
                        const std::filesystem::path& target) override {
    std::lock_guard lock(mutex);
    calls.emplace_back(replacement, target);
    if (refusal) return std::unexpected(*refusal);
    return {};
  }
  std::mutex mutex;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> calls;
  std::optional<std::string> refusal = "the administrator password was refused or cancelled";
};

}  // namespace orlune::test
