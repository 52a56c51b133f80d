#include "api/records.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "api/json_error.h"

namespace orlune::api {

namespace {

enum class Kind { text, optional_text, number, boolean, account, subscription };
enum class Shape { response, account, subscription };

struct Member {
  std::string_view name;
  Kind kind;
  bool required;
};

constexpr std::array<Member, 4> kResponseMembers{{
    {"text", Kind::text, true},
    {"seconds", Kind::number, true},
    {"chargedVnd", Kind::number, true},
    {"account", Kind::account, true},
}};
constexpr std::array<Member, 7> kAccountMembers{{
    {"userId", Kind::text, true},
    {"email", Kind::text, true},
    {"name", Kind::text, true},
    {"avatarUrl", Kind::optional_text, false},
    {"freeRemainingSeconds", Kind::number, true},
    {"walletBalanceVnd", Kind::number, true},
    {"subscription", Kind::subscription, true},
}};
constexpr std::array<Member, 2> kSubscriptionMembers{{
    {"active", Kind::boolean, true},
    {"renewsAt", Kind::optional_text, false},
}};

std::span<const Member> members_of(Shape shape) {
  switch (shape) {
    case Shape::response:
      return kResponseMembers;
    case Shape::account:
      return kAccountMembers;
    case Shape::subscription:
      return kSubscriptionMembers;
  }
  return {};
}

// Where the value of member `index` of a record goes.
void* slot_of(Shape shape, void* record, std::size_t index) {
  switch (shape) {
    case Shape::response: {
      auto* r = static_cast<TranscribeResponse*>(record);
      switch (index) {
        case 0:
          return &r->text;
        case 1:
          return &r->seconds;
        case 2:
          return &r->chargedVnd;
        default:
          return &r->account;
      }
    }
    case Shape::account: {
      auto* a = static_cast<Account*>(record);
      switch (index) {
        case 0:
          return &a->userId;
        case 1:
          return &a->email;
        case 2:
          return &a->name;
        case 3:
          return &a->avatarUrl;
        case 4:
          return &a->freeRemainingSeconds;
        case 5:
          return &a->walletBalanceVnd;
        default:
          return &a->subscription;
      }
    }
    case Shape::subscription: {
      auto* s = static_cast<Subscription*>(record);
      return index == 0 ? static_cast<void*>(&s->active) : static_cast<void*>(&s->renewsAt);
    }
  }
  return nullptr;
}

std::string_view expected_text(Kind kind) {
  switch (kind) {
    case Kind::text:
      return "a string";
    case Kind::optional_text:
      return "a string or null";
    case Kind::number:
      return "a number";
    case Kind::boolean:
      return "a boolean";
    case Kind::account:
    case Kind::subscription:
      return "an object";
  }
  return "";
}

enum class Found { null, boolean, number, string, object, array };

std::string_view found_text(Found found) {
  switch (found) {
    case Found::null:
      return "null";
    case Found::boolean:
      return "a boolean";
    case Found::number:
      return "a number";
    case Found::string:
      return "a string";
    case Found::object:
      return "an object";
    case Found::array:
      return "an array";
  }
  return "";
}

// Decodes while nlohmann's parser walks the text, so that a member given twice is seen (a
// parsed json object would silently keep one of them) and values of unknown members are
// skipped without being built.
class RecordReader {
 public:
  TranscribeResponse result;
  std::string error;

  bool null() { return value(Found::null, nullptr); }
  bool boolean(bool v) { return value(Found::boolean, &v); }
  bool number_integer(std::int64_t v) {
    double d = static_cast<double>(v);
    return value(Found::number, &d);
  }
  bool number_unsigned(std::uint64_t v) {
    double d = static_cast<double>(v);
    return value(Found::number, &d);
  }
  bool number_float(double v, const std::string&) { return value(Found::number, &v); }
  bool string(std::string& v) { return value(Found::string, &v); }
  bool binary(nlohmann::json::binary_t&) { return value(Found::null, nullptr); }

  bool start_object(std::size_t) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    return value(Found::object, nullptr);
  }
  bool start_array(std::size_t) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    return value(Found::array, nullptr);
  }
  bool end_array() { return --skip_depth_, true; }  // arrays are only ever skipped
  bool end_object() {
    if (skip_depth_ > 0) return --skip_depth_, true;
    const Frame& frame = frames_.back();
    auto members = members_of(frame.shape);
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i].required && !(frame.seen & (1u << i)))
        return fail("missing member \"" + path_of(frame, members[i].name) + "\"");
    frames_.pop_back();
    return true;
  }

  bool key(std::string& name) {
    if (skip_depth_ > 0) return true;
    Frame& frame = frames_.back();
    frame.current = -1;
    auto members = members_of(frame.shape);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].name != name) continue;
      if (frame.seen & (1u << i))
        return fail("duplicate member \"" + path_of(frame, members[i].name) + "\"");
      frame.seen |= 1u << i;
      frame.current = static_cast<int>(i);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(json_error_text(e));
  }

 private:
  struct Frame {
    Shape shape;
    void* record;
    std::string path;
    std::uint32_t seen = 0;
    int current = -1;  // member whose value comes next; -1 for an unknown name
  };

  static std::string path_of(const Frame& frame, std::string_view name) {
    return frame.path.empty() ? std::string(name) : frame.path + "." + std::string(name);
  }

  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  bool value(Found found, void* v) {
    if (skip_depth_ > 0) return true;
    if (frames_.empty()) {
      if (found != Found::object)
        return fail("expected an object, not " + std::string(found_text(found)));
      frames_.push_back({Shape::response, &result, ""});
      return true;
    }
    Frame& frame = frames_.back();
    if (frame.current < 0) {
      if (found == Found::object || found == Found::array) skip_depth_ = 1;
      return true;
    }
    const Member& member = members_of(frame.shape)[static_cast<std::size_t>(frame.current)];
    void* slot = slot_of(frame.shape, frame.record, static_cast<std::size_t>(frame.current));
    switch (member.kind) {
      case Kind::text:
        if (found != Found::string) break;
        *static_cast<std::string*>(slot) = std::move(*static_cast<std::string*>(v));
        return true;
      case Kind::optional_text:
        if (found == Found::null) {
          *static_cast<std::optional<std::string>*>(slot) = std::nullopt;
          return true;
        }
        if (found != Found::string) break;
        *static_cast<std::optional<std::string>*>(slot) = std::move(*static_cast<std::string*>(v));
        return true;
      case Kind::number:
        if (found != Found::number) break;
        *static_cast<double*>(slot) = *static_cast<double*>(v);
        return true;
      case Kind::boolean:
        if (found != Found::boolean) break;
        *static_cast<bool*>(slot) = *static_cast<bool*>(v);
        return true;
      case Kind::account:
      case Kind::subscription:
        if (found != Found::object) break;
        frames_.push_back({member.kind == Kind::account ? Shape::account : Shape::subscription,
                           slot, path_of(frame, member.name)});
        return true;
    }
    return fail("member \"" + path_of(frame, member.name) + "\" must be " +
                std::string(expected_text(member.kind)) + ", not " +
                std::string(found_text(found)));
  }

  std::vector<Frame> frames_;
  int skip_depth_ = 0;
};

void append_string(std::string& out, const std::string& text) {
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Shortest digits that read back as the same double, laid out in plain decimal notation for
// the magnitudes money and durations have, with ".0" on whole numbers.
void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  auto exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // position of the decimal point after the first digit
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_string(out, *text);
  else
    out += "null";
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json number_json(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<TranscribeResponse> read_transcribe_response(std::string_view text) {
  RecordReader reader;
  if (!nlohmann::json::sax_parse(text, &reader)) return std::unexpected(reader.error);
  return std::move(reader.result);
}

std::string to_json_text(const TranscribeResponse& r) {
  const Account& a = r.account;
  std::string out = "{\"text\":";
  append_string(out, r.text);
  out += ",\"seconds\":";
  append_number(out, r.seconds);
  out += ",\"chargedVnd\":";
  append_number(out, r.chargedVnd);
  out += ",\"account\":{\"userId\":";
  append_string(out, a.userId);
  out += ",\"email\":";
  append_string(out, a.email);
  out += ",\"name\":";
  append_string(out, a.name);
  out += ",\"avatarUrl\":";
  append_optional(out, a.avatarUrl);
  out += ",\"freeRemainingSeconds\":";
  append_number(out, a.freeRemainingSeconds);
  out += ",\"walletBalanceVnd\":";
  append_number(out, a.walletBalanceVnd);
  out += ",\"subscription\":{\"active\":";
  out += a.subscription.active ? "true" : "false";
  out += ",\"renewsAt\":";
  append_optional(out, a.subscription.renewsAt);
  out += "}}}";
  return out;
}

nlohmann::ordered_json to_ordered_json(const TranscribeResponse& r) {
  const Account& a = r.account;
  nlohmann::ordered_json subscription;
  subscription["active"] = a.subscription.active;
  subscription["renewsAt"] = optional_json(a.subscription.renewsAt);
  nlohmann::ordered_json account;
  account["userId"] = a.userId;
  account["email"] = a.email;
  account["name"] = a.name;
  account["avatarUrl"] = optional_json(a.avatarUrl);
  account["freeRemainingSeconds"] = number_json(a.freeRemainingSeconds);
  account["walletBalanceVnd"] = number_json(a.walletBalanceVnd);
  account["subscription"] = std::move(subscription);
  nlohmann::ordered_json out;
  out["text"] = r.text;
  out["seconds"] = number_json(r.seconds);
  out["chargedVnd"] = number_json(r.chargedVnd);
  out["account"] = std::move(account);
  return out;
}

}  // namespace orlune::api
