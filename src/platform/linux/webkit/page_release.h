#pragma once

#include <chrono>

#include "platform/linux/gtk/shell_state.h"

namespace orlune::platform::linux {

// A window hidden in the tray for this long, with nothing in progress that needs its page,
// gives the page up: its web view is destroyed, and with it the view's web context, its web
// process and its network process. Long enough that hiding and showing again in a hurry
// keeps the page; short enough that a day in the tray costs nothing.
inline constexpr std::chrono::seconds kPageReleaseDelay{30};

// Releases the main window's page once it has been hidden for the delay: connects to the
// window's map and unmap, and starts counting at once when the window starts hidden. UI
// thread.
void watch_page_release(ShellState& shell);

// Makes the page again when it was released, at the address it had; a window that still has
// its page is left alone. Called before the window is shown. UI thread.
void restore_page(ShellState& shell);

// Makes a released page again while the window stays hidden, when work that needs the page
// has begun (a recording, a sign-in awaiting its link): a fresh web process takes seconds to
// load the page, which the user then does not wait for when showing the window. The page is
// released again once hidden for the delay with nothing needing it. UI thread.
void prepare_page(ShellState& shell);

}  // namespace orlune::platform::linux
