#pragma once

#include <string_view>

namespace orlune::service {

// Where the sign-in page's button and refusal link lead.
inline constexpr std::string_view kApprovePath = "/auth/google/approve";
inline constexpr std::string_view kDenyPath = "/auth/google/deny";

// The sign-in page the app opens in the browser: Vietnamese, like the app, and saying that
// this service hears US English only.
std::string_view signin_page();

}  // namespace orlune::service
