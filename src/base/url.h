#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlune {

// Parses `text` as an absolute URL the way browsers do (the WHATWG URL rules) and returns its
// standard serialisation: ASCII only, the scheme in lower case, dot segments resolved, and
// spaces, controls and non-ASCII characters percent-encoded per component. Nothing when the
// text is not an absolute URL. Domains of the web schemes must be ASCII: international
// domain names are not converted and count as not a URL.
std::optional<std::string> normalize_url(std::string_view text);

}  // namespace orlune
