#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orlune {

// The JSON reader's description of an error, without nlohmann's "[json.exception.…] " tag.
inline std::string json_error_text(const nlohmann::json::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[json.exception.")) {
    auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace orlune
