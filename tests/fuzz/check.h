#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orlune::fuzz {

// A broken property is a finding like a crash: say which, then abort so the fuzzer keeps the
// input (and the replay test fails).
inline void check(bool holds, std::string_view property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property violated: %.*s\n", static_cast<int>(property.size()),
               property.data());
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace orlune::fuzz
