#pragma once

#include <string_view>

namespace orlune::platform::linux::protocol {

// Which desktop services a session needs: key grabs, XTest and the X clipboard on X11; the
// desktop portals and the data-control clipboard on Wayland.
enum class SessionKind { X11, Wayland };

// From the type name of the toolkit's display ("GdkWaylandDisplay", "GdkX11Display"). Anything
// else keeps the X11 services, which then fail with a message naming the missing display.
SessionKind session_kind(std::string_view display_type);

}  // namespace orlune::platform::linux::protocol
