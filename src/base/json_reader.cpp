/*
 * Parses JSON text while recording which members an object gives more than once, since the
 * finished value can no longer show that. The parser calls back at each structural event, and a
 * stack of open containers turns those events into dotted paths. Syntax errors leave the parser as
 * exceptions and are returned as message text.
 */
#include "base/json_reader.h"

#include <algorithm>
#include <set>

#include "base/json_error.h"

namespace orlune {

bool ParsedJson::is_repeated(std::string_view path) const {
  return std::find(repeated.begin(), repeated.end(), path) != repeated.end();
}

Result<ParsedJson> parse_json(std::string_view text) {
  struct Open {
    std::string path;  // of the object or array itself
    bool object = false;
    std::set<std::string, std::less<>> keys;
  };
  std::vector<Open> open;
  std::string pending_key;  // the member whose value comes next
  ParsedJson parsed;
  auto child_path = [&] {
    if (open.empty()) return std::string();
    const Open& parent = open.back();
    if (!parent.object) return parent.path;
    return parent.path.empty() ? pending_key : parent.path + "." + pending_key;
  };
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
        open.push_back({child_path(), true, {}});
        break;
      case Event::array_start:
        open.push_back({child_path(), false, {}});
        break;
      case Event::object_end:
      case Event::array_end:
        open.pop_back();
        break;
      case Event::key: {
        pending_key = value.get<std::string>();
        if (!open.back().keys.insert(pending_key).second) {
          std::string path =
              open.back().path.empty() ? pending_key : open.back().path + "." + pending_key;
          // Three copies of a key, or the same repeat in two array elements, give one entry:
          // {"a":[{"b":1,"b":2},{"b":3,"b":4}]} records "a.b" once.
          if (!parsed.is_repeated(path)) parsed.repeated.push_back(std::move(path));
        }
        break;
      }
      case Event::value:
        break;
    }
    // Returning false would drop the value from the result.
    return true;
  };
  try {
    parsed.value = nlohmann::json::parse(text, watch);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(json_error_text(error));
  }
  return parsed;
}

}  // namespace orlune
