#pragma once
// The desktop's web browser, stood in for by a script: the default handler of http and https
// links for the test's desktop, which notes each address it is asked to open as a line of its
// log and opens nothing.

#include <filesystem>
#include <string>

namespace orlune::test {

class StandInBrowser {
 public:
  // Writes the script into `dir` and makes it the default for web links of the desktop whose
  // data folder is `data_home`. The log starts empty.
  StandInBrowser(const std::filesystem::path& dir, const std::filesystem::path& data_home);

  // Every address asked for so far, a line each.
  std::string opened() const;
  // Waits until the log's last line is `address`; the log either way.
  std::string wait_opened(const std::string& address) const;

 private:
  std::filesystem::path log_;
};

}  // namespace orlune::test
