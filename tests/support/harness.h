#pragma once
// What harness.sh hands each test run: a private folder and the addresses of the services it
// started (see harness.sh for the names).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orlune::test {

// The value of a variable the harness sets; "" and a test failure when it is missing, as
// when the test runs outside the harness.
inline std::string harness_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) ADD_FAILURE() << name << " is not set: run this test through harness.sh";
  return value ? value : "";
}

// The run's private folder, removed when the run ends.
inline std::filesystem::path test_root() {
  return harness_env("ORLUNE_TEST_ROOT");
}

}  // namespace orlune::test
