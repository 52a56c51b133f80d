#pragma once

#include <chrono>

#include "base/result.h"

#include "platform/linux/gtk/shell_state.h"

namespace orlune::platform::linux {

// A window hidden in the tray for this long, with nothing in progress that needs its page,
// gives the page up: its web view is destroyed, and with it the view's web context, its web
// process and its network process. Long enough that hiding and showing again in a hurry
// keeps the page; short enough that a day in the tray costs nothing.
inline constexpr std::chrono::seconds kPageReleaseDelay{30};

// Makes the main window's page unless it has one: the window's first, or a released one again
// at the address it had. Called before the window is shown. From then on the page is released
// once the window has been hidden for the delay with nothing needing the page. UI thread.
Status restore_page(ShellState& shell);

// Makes a released page again while the window stays hidden, when work that needs the page
// has begun (a recording, a sign-in awaiting its link): a fresh web process takes seconds to
// load the page, which the user then does not wait for when showing the window. The page is
// released again once hidden for the delay with nothing needing it. UI thread.
void prepare_page(ShellState& shell);

}  // namespace orlune::platform::linux
