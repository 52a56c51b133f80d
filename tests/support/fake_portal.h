#pragma once

// The fake GNOME portal (support/fake_portal.py) on the test's private bus, for the tests that
// name its script as ORLUNE_FAKE_PORTAL.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "support/command.h"

namespace orlune::test {

class FakePortal {
 public:
  // Starts the portal, logging its calls to `log`, and waits until it owns its bus name.
  explicit FakePortal(const std::string& log, const std::string& options = "") {
    pid_ = std::stoi(command_output("/usr/bin/python3 " ORLUNE_FAKE_PORTAL " " + shell_quoted(log) +
                                    " " + options + " >" + shell_quoted(log + ".out") +
                                    " 2>&1 & echo $!"));
    ready_ =
        run_command("gdbus wait --session --timeout 60 org.freedesktop.portal.Desktop").status == 0;
  }
  ~FakePortal() { ::kill(pid_, SIGTERM); }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  bool ready() const { return ready_; }

 private:
  int pid_ = 0;
  bool ready_ = false;
};

// Calls one of the fake's own test methods (org.orlune.test.FakePortal) with gdbus's arguments.
inline CommandResult fake_portal_call(const std::string& method, const std::string& args = "") {
  return run_command(
      "gdbus call --session --timeout 60 -d org.freedesktop.portal.Desktop -o "
      "/org/freedesktop/portal/desktop -m org.orlune.test.FakePortal." +
      method + " " + args);
}

}  // namespace orlune::test
