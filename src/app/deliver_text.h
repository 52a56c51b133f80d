#pragma once

#include <string_view>

#include "app/app_handle.h"
#include "app/dictation_io.h"
#include "settings/settings.h"

namespace orlune::app {

// How a dictation's text reaches the user: onto the clipboard, then (with autoPaste) pasted
// into the focused field after a short pause, the earlier clipboard contents coming back
// afterwards when the user asked for that. Ends with the run's last status: "Pasted: …" or
// "Copied: …", or "Clipboard error: …" when the clipboard could not take the text (nothing is
// pasted then). Used by the dictation run, with the settings it read for its upload, and by
// the tray's paste of the last transcript.
void deliver_text(const AppHandle& app, const settings::Settings& current, std::string_view text,
                  const DictationIo& io);

}  // namespace orlune::app
