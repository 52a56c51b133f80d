#pragma once

#include <string_view>

namespace orlune {

// The Content-Type served for a file name; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace orlune
