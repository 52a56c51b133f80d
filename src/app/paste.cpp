#include "app/paste.h"

#include "base/stderr_line.h"

namespace orlune {

void paste(const AppHandle& app) {
  auto synthesizer = app.keys->create();
  if (!synthesizer) {
    write_stderr_line("paste error: " + synthesizer.error());
    return;
  }
  // Each event is posted even when the one before it failed: a missing release would leave
  // Control stuck down.
  shell::KeySynthesizer& keys = **synthesizer;
  (void)keys.press_control();
  (void)keys.click_v();
  (void)keys.release_control();
}

}  // namespace orlune
