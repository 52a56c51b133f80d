// Links any web page can open: the normaliser and the sign-in parameter reader.
#include <cstdint>
#include <string>

#include "app/deep_link.h"
#include "base/text.h"
#include "base/url.h"
#include "fuzz/check.h"

using orlune::fuzz::check;

namespace {

bool printable_ascii(std::string_view s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

std::string escape_every_byte(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = orlune::fuzz::as_text(data, size);

  if (auto url = orlune::normalize_url(text)) {
    check(printable_ascii(*url), "a normalised URL is printable ASCII");
    auto again = orlune::normalize_url(*url);
    check(again.has_value(), "a normalised URL is a URL");
    check(*again == *url, "a normalised URL normalises to itself");
    for (const char* name : {"token", "error"}) {
      auto value = orlune::app::param_from_deep_link(*url, name);
      check(!value || orlune::is_valid_utf8(*value), "a link parameter is valid UTF-8");
    }
  }
  if (auto value = orlune::app::param_from_deep_link(text, "token"))
    check(orlune::is_valid_utf8(*value), "a raw link parameter is valid UTF-8");

  // Whatever bytes the service escapes into a sign-in link come back as the same text
  // (invalid UTF-8 replaced), after the normalising every handed-over link goes through.
  std::string link = "orlune://auth?state=1&token=" + escape_every_byte(text) + "&error=x";
  auto url = orlune::normalize_url(link);
  check(url.has_value(), "an escaped sign-in link is a URL");
  check(orlune::app::param_from_deep_link(*url, "token") == orlune::decode_utf8_lossy(text),
        "an escaped token reads back as written");
  return 0;
}
