#pragma once
// The program's test hooks (built with ORLUNE_TEST_HOOKS), which write into the folder that
// ORLUNE_TEST_ROOT names: orlune-hooks.log, one note a line ("started <ns>",
// "load-finished <uri> <ns>", "title <page title>"), and orlune-inject.js, a script the next
// launch runs once after the page's own.
//
// The tests' page scripts publish what they saw as the page title "probe <JSON>"; probe()
// reads the newest such record back.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlune::test {

class HookFolder {
 public:
  // Makes `dir` an empty folder for one launch's hooks.
  explicit HookFolder(std::filesystem::path dir);

  const std::filesystem::path& dir() const { return dir_; }

  // The script the next launch runs after the page's own scripts.
  void inject(std::string_view script) const;

  std::vector<std::string> notes() const;
  // What follows `prefix` in the first note that starts with it.
  std::optional<std::string> first(std::string_view prefix) const;
  // The newest record the page published as its title "probe <JSON>".
  std::optional<nlohmann::json> probe() const;
  // The whole log, for failure messages.
  std::string log() const;

 private:
  std::filesystem::path dir_;
};

}  // namespace orlune::test
