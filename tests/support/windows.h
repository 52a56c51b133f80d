#pragma once
// Top-level X windows as the window manager and the user see them, read and driven with the
// desktop's own tools (xdotool, xwininfo, xprop), so the program gets the requests a real
// desktop sends. Window ids are decimal strings, as xdotool prints them.

#include <string>
#include <string_view>
#include <vector>

namespace orlune::test {

// The mapped windows titled exactly `title`.
std::vector<std::string> visible_windows(std::string_view title);
// The first of them, or "".
std::string visible_window(std::string_view title);

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;  // on the screen, without decorations
  std::string map_state;                    // "IsViewable", "IsUnMapped" ...
};
WindowGeometry geometry(const std::string& window);

bool is_viewable(const std::string& window);
// Unmapped and no longer iconic: withdrawn by its program, not just minimised.
bool is_hidden(const std::string& window);

// The window manager's minimise (iconify).
void minimise(const std::string& window);
// A resize request through the window manager, which applies the size hints.
void resize(const std::string& window, int width, int height);
// Raises and focuses the window; returns once the window manager reports it active.
void activate(const std::string& window);
std::string active_window();
// What a window manager's close button does: WM_DELETE_WINDOW to the client.
void request_close(const std::string& window);
// The window's property as xprop prints it.
std::string property(const std::string& window, std::string_view name);

}  // namespace orlune::test
