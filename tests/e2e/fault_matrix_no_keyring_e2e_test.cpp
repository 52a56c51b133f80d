// services: xvfb wm bare-bus pulse
// The fault matrix's row that needs another desktop: no Secret Service on the session bus (and
// none to start on demand). The user is told to sign in, a sign-in cannot be kept and says so,
// and the program goes on running for a next attempt.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <string>

#include "fault_matrix.h"

namespace orlune::test {
namespace {

using nlohmann::json;

TEST_F(FaultMatrix, WithoutASecretServiceSignInIsRefusedClearlyAndNothingBreaks) {
  ASSERT_TRUE(launch(healthy_settings().dump()));
  const Fault faults[] = {
      {"no Secret Service: a dictation", [](FaultMatrix& m) { return m.dictate(); },
       "Sign in first"},
      {"no Secret Service: the page stores a token",
       [](FaultMatrix& m) {
         auto stored = m.invoke("set_token", {{"token", kToken}});
         return stored[0] == "err" ? stored[1].get<std::string>() : "stored";
       },
       ".*Secret Service.*|.*secret.*|.*org\\.freedesktop\\.secrets.*"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    const std::string shown = fault.run(*this);
    std::cout << "[fault] " << fault.name << " -> " << shown << "\n";
    EXPECT_TRUE(std::regex_match(shown, std::regex(fault.shows))) << shown;
    EXPECT_TRUE(app_on_bus()) << err();
    EXPECT_EQ(invoke("is_recording"), json({"ok", false}));
  }
  // The next attempt is heard just the same.
  EXPECT_EQ(dictate(), "Sign in first");
}

}  // namespace
}  // namespace orlune::test
