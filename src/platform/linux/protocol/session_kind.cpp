/*
 * Compares the type name exactly, so even a difference in letter case gives X11.
 */
#include "platform/linux/protocol/session_kind.h"

namespace orlune::platform::linux::protocol {

SessionKind session_kind(std::string_view display_type) {
  return display_type == "GdkWaylandDisplay" ? SessionKind::Wayland : SessionKind::X11;
}

}  // namespace orlune::platform::linux::protocol
