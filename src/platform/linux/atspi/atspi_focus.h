#pragma once

#include <chrono>

namespace orlune::platform::linux {

// Whether the object with the keyboard focus is a terminal, by the accessibility tree (AT-SPI
// over D-Bus): Wayland tells no program which window is focused, but toolkits tell the
// accessibility bus. False when the bus is not reachable or does not answer within `limit`.
bool atspi_focus_is_terminal(std::chrono::milliseconds limit);

}  // namespace orlune::platform::linux
