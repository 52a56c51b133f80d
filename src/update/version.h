#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune::update {

// A semantic version (semver.org 2.0.0).
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, "beta", "1"
  std::vector<std::string> build;  // build metadata identifiers
};

// Strict semantic-version text; no leading "v" (the release manifest removes those).
Result<Version> parse_version(std::string_view text);

// Semantic-version order: major, minor, patch; a version with a pre-release is lower than the
// same one without; identifiers compare numerically when both are numbers, numbers before
// words, then the longer list is greater. Build metadata is compared last, the same way, with
// none lower than some, so that the order is total.
std::strong_ordering compare_versions(const Version& a, const Version& b);

std::string to_string(const Version& version);

}  // namespace orlune::update
