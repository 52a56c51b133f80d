/*
 * Writes a shell script that logs its arguments, registers it through a desktop entry and xdg-mime
 * as the handler of web links, and reads the log back.
 */
#include "support/stand_in_browser.h"

#include "support/command.h"
#include "support/eventually.h"
#include "support/files.h"

namespace orlune::test {

namespace fs = std::filesystem;

StandInBrowser::StandInBrowser(const fs::path& dir, const fs::path& data_home)
    : log_(dir / "browser.log") {
  fs::remove(log_);
  // One printf per launch, so a line in the log is whole once its line break is there.
  const fs::path script = dir / "browser";
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + shell_quoted(log_.string()) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(data_home / "applications");
  // %u hands the script one address per launch, hence one line per request.
  write_file(data_home / "applications" / "test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  run_command("xdg-mime default test-browser.desktop x-scheme-handler/http");
  run_command("xdg-mime default test-browser.desktop x-scheme-handler/https");
}

std::string StandInBrowser::opened() const {
  return read_file(log_);
}

std::string StandInBrowser::wait_opened(const std::string& address) const {
  const std::string line = address + "\n";
  std::string log;
  eventually([&] {
    log = opened();
    // The line must match from its start: a wait for b/x is not satisfied by a last line of a/b/x.
    return log == line || log.ends_with("\n" + line);
  });
  return log;
}

}  // namespace orlune::test
