#pragma once

#include <string>
#include <string_view>

namespace orlune::update {

// The values an endpoint's placeholders stand for.
struct EndpointValues {
  std::string_view current_version;
  std::string_view target;       // "linux"
  std::string_view arch;         // "x86_64"
  std::string_view bundle_type;  // "app"
};

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}", first in
// their percent-encoded forms (an endpoint that went through URL normalising) and then as
// written. The version's "+" and control characters are percent-encoded: a "+" would read as
// a space in a query.
std::string endpoint_url(std::string_view endpoint, const EndpointValues& values);

}  // namespace orlune::update
