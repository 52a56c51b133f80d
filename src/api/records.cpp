/*
 * Converts API records from JSON text to structs and back to ordered JSON. Reading parses the text
 * and then walks the member lists recursively, checking type, presence and repetition, and stops
 * at the first problem with a message that names the member's full path. Writing walks the same
 * lists, so members come out in the order in which they are listed. Adding a member to a list
 * therefore changes both directions at once.
 */
#include "api/records.h"

#include <cmath>

#include "base/json_reader.h"

namespace orlune::api {

namespace {

// Each record is declared once, as the list of its members; the reader and the writer below
// both walk that list, so they cannot disagree on names, order or which members are optional.
template <typename Record, typename Visit>
requires std::same_as<std::remove_const_t<Record>, Subscription>
void members(Record& s, Visit&& visit) {
  // The quoted names are the JSON keys, so changing one changes what is accepted and what is
  // written.
  visit("active", s.active);
  visit("renewsAt", s.renewsAt);
}

// `Record` is deduced as const when writing and non-const when reading; removing the const in the
// constraint lets one list serve both.
template <typename Record, typename Visit>
requires std::same_as<std::remove_const_t<Record>, Account>
void members(Record& a, Visit&& visit) {
  visit("userId", a.userId);
  visit("email", a.email);
  visit("name", a.name);
  visit("avatarUrl", a.avatarUrl);
  visit("freeRemainingSeconds", a.freeRemainingSeconds);
  visit("walletBalanceVnd", a.walletBalanceVnd);
  visit("subscription", a.subscription);
}

template <typename Record, typename Visit>
requires std::same_as<std::remove_const_t<Record>, TranscribeResponse>
void members(Record& r, Visit&& visit) {
  visit("text", r.text);
  visit("seconds", r.seconds);
  visit("chargedVnd", r.chargedVnd);
  visit("account", r.account);
}

// True for a type that has a `members` list, which steers nested records to the recursive
// overloads below. The lists stand above it because ordinary lookup in a template sees only
// earlier declarations.
template <typename T>
concept IsRecord = requires(T& record) {
  members(record, [](std::string_view, auto&) {});
};

std::string_view kind_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    // The library keeps signed, unsigned and floating-point numbers as separate types; all of them
    // are reported alike.
    default:
      return "a number";
  }
}

// Fills a record from parsed JSON, one `take` overload per kind of field. It refers to the parsed
// document without owning it, so that document must outlive the reader.
struct Reader {
  const ParsedJson& parsed;
  std::string error;

  bool fail(std::string text) {
    // Keeps the first message, the one closest to the cause.
    if (error.empty()) error = std::move(text);
    return false;
  }
  bool wrong_type(const std::string& path, std::string_view expected, const nlohmann::json& value) {
    return fail("member \"" + path + "\" must be " + std::string(expected) + ", not " +
                std::string(kind_of(value)));
  }

  bool take(const std::string& path, const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) return wrong_type(path, "a string", value);
    out = value.get<std::string>();
    return true;
  }
  bool take(const std::string& path, const nlohmann::json& value, std::optional<std::string>& out) {
    // An explicit null clears the field, giving the same result as a member that was left out.
    if (value.is_null()) return out.reset(), true;
    if (!value.is_string()) return wrong_type(path, "a string or null", value);
    out = value.get<std::string>();
    return true;
  }
  bool take(const std::string& path, const nlohmann::json& value, double& out) {
    if (!value.is_number()) return wrong_type(path, "a number", value);
    // Integers are accepted too, so 5 reads as 5.0; beyond 2^53 an integer may be rounded.
    out = value.get<double>();
    return true;
  }
  bool take(const std::string& path, const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) return wrong_type(path, "a boolean", value);
    out = value.get<bool>();
    return true;
  }
  template <IsRecord Record>
  bool take(const std::string& path, const nlohmann::json& object, Record& out) {
    if (!object.is_object()) return wrong_type(path, "an object", object);
    bool ok = true;
    members(out, [&](std::string_view name, auto& field) {
      // The walk over the members cannot be broken off, so after a failure the remaining visits
      // return at once.
      if (!ok) return;
      // The top level has an empty path, so its member is "account", and a member inside that is
      // "account.email".
      std::string member = path.empty() ? std::string(name) : path + "." + std::string(name);
      // Tested before the lookup, because an object holds one value per key and `find` could not
      // show the repetition. Members outside the list are ignored.
      if (parsed.is_repeated(member)) {
        ok = fail("duplicate member \"" + member + "\"");
        return;
      }
      auto it = object.find(name);
      if (it == object.end()) {
        // Only the optional texts may be left out.
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>,
                                     std::optional<std::string>>)
          return;
        ok = fail("missing member \"" + member + "\"");
        return;
      }
      ok = take(member, *it, field);
    });
    return ok;
  }
};

struct Writer {
  static nlohmann::ordered_json write(const std::string& text) { return text; }
  static nlohmann::ordered_json write(const std::optional<std::string>& text) {
    // An empty text is written as null and not dropped, so the key is present in the output either
    // way.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  }
  static nlohmann::ordered_json write(double number) {
    // JSON has no NaN or infinity, so these become null, which the reader refuses for a number.
    return std::isfinite(number) ? nlohmann::ordered_json(number) : nlohmann::ordered_json(nullptr);
  }
  static nlohmann::ordered_json write(bool flag) { return flag; }
  template <IsRecord Record>
  static nlohmann::ordered_json write(const Record& record) {
    // Starting from an ordered object keeps the keys in insertion order, not sorted by name.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    members(record, [&](std::string_view name, const auto& field) { out[name] = write(field); });
    return out;
  }
};

}  // namespace

Result<TranscribeResponse> read_transcribe_response(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Checked here because the reader's own message would name a member with an empty path.
  if (!parsed->value.is_object())
    return std::unexpected("expected an object, not " + std::string(kind_of(parsed->value)));
  Reader reader{*parsed, {}};
  TranscribeResponse response;
  // On failure the partly filled response is dropped and only the message is returned.
  if (!reader.take("", parsed->value, response)) return std::unexpected(std::move(reader.error));
  return response;
}

nlohmann::ordered_json to_ordered_json(const TranscribeResponse& response) {
  return Writer::write(response);
}

nlohmann::ordered_json to_ordered_json(const Account& account) {
  return Writer::write(account);
}

}  // namespace orlune::api
