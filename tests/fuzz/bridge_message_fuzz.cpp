// Messages the page posts to the bridge (docs/bridge.md).
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "page/page_bridge.h"

using orlune::fuzz::check;
using orlune::page::PageCall;

namespace {

bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 0x7e || (c < 0x20 && c != '\n')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto call = orlune::page::parse_page_call(orlune::fuzz::as_text(data, size));
  if (!call) return 0;
  check(call->id.is_number(), "a call has a numeric id");
  check(!call->args.is_null(), "absent arguments read as an object");

  // The call as a page would post it again reads back as the same call.
  nlohmann::json message = {
      {"id", call->id},
      {"kind", call->kind == PageCall::Kind::Invoke ? "invoke" : "plugin"},
      {"name", call->name},
      {"args", call->args},
  };
  auto again = orlune::page::parse_page_call(message.dump());
  check(again.has_value(), "a call posted again parses");
  check(again->id == call->id && again->kind == call->kind && again->name == call->name &&
            again->args == call->args && !again->repeated_arg,
        "a call posted again is the same call");

  // Replies go into the page as script text: printable ASCII only, whatever the values hold.
  auto value = nlohmann::ordered_json::parse(call->args.dump());
  check(ascii(orlune::page::reply_script(call->id, value)), "a reply script is ASCII");
  check(ascii(orlune::page::reply_script(call->id, std::unexpected(call->name))),
        "an error reply script is ASCII");
  return 0;
}
