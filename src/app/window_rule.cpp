/*
 * Turns a resize that leaves the window minimised into a hide; an unreadable minimised state
 * changes nothing.
 */
#include "app/window_rule.h"

namespace orlune::app {

void window_event_rule(shell::WindowControl& window, shell::WindowEvent event) {
  if (event != shell::WindowEvent::Resized) return;
  auto minimized = window.is_minimized();
  if (!minimized || !*minimized) return;
  (void)window.unminimize();
  (void)window.hide();
}

}  // namespace orlune::app
