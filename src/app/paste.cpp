#include "app/paste.h"

#include "base/stderr_line.h"

namespace orlune::app {

Status paste(const AppHandle& app) {
  auto synthesizer = app.keys->create();
  if (!synthesizer) {
    write_stderr_line("paste error: " + synthesizer.error());
    return std::unexpected(synthesizer.error());
  }
  // Each event is posted even when the one before it failed: a missing release would leave
  // Control stuck down.
  shell::KeySynthesizer& keys = **synthesizer;
  auto control = keys.press_control();
  auto v = keys.click_v();
  (void)keys.release_control();
  Status typed = !control ? control : v;
  if (!typed) write_stderr_line("paste error: " + typed.error());
  return typed;
}

}  // namespace orlune::app
