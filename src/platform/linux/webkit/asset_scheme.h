#pragma once

#include <webkit2/webkit2.h>

namespace orlune::platform::linux {

// Serves the embedded page files on the shell's own protocol: decompressed from memory with
// their MIME type; 404 for a path the page does not have.
void register_page_scheme(WebKitWebContext* context, const char* scheme);

}  // namespace orlune::platform::linux
