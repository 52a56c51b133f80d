#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune {

// A JSON text parsed into a value, with the members the text gave more than once: a parsed
// object keeps only one copy, so readers that must refuse repeats look here.
struct ParsedJson {
  nlohmann::json value;
  // Dotted paths of repeated members ("account.email"), in text order. Array elements add
  // nothing to a path.
  std::vector<std::string> repeated;

  bool is_repeated(std::string_view path) const;
};

// Fails with the reader's plain description of the first syntax error.
Result<ParsedJson> parse_json(std::string_view text);

}  // namespace orlune
