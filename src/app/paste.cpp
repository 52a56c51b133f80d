#include "app/paste.h"

#include <cstdio>
#include <string>

namespace orlune {

void paste(const AppHandle& app) {
  auto synthesizer = app.keys.create ? app.keys.create()
                                     : Result<shell::KeySynthesizer>(std::unexpected(
                                           std::string("no keyboard synthesis on this desktop")));
  if (!synthesizer) {
    auto line = "paste error: " + synthesizer.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  // Each event is posted even when the one before it failed: a missing release would leave
  // Control stuck down.
  if (synthesizer->press_control) (void)synthesizer->press_control();
  if (synthesizer->click_v) (void)synthesizer->click_v();
  if (synthesizer->release_control) (void)synthesizer->release_control();
}

}  // namespace orlune
