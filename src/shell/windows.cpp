/*
 * Brings the main window forward; the existence check comes before both requests.
 */
#include "shell/windows.h"

namespace orlune::shell {

void show_main_window(Windows& windows) {
  if (!windows.exists(kMainWindow)) return;
  windows.show(kMainWindow);
  windows.set_focus(kMainWindow);
}

}  // namespace orlune::shell
