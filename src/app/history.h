#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/app_handle.h"
#include "app/dictation_io.h"
#include "base/result.h"

namespace orlune::app {

// Sent with the new entry ({text, at, seconds}) once a run's text is stored.
inline constexpr std::string_view kTranscriptAddedEvent = "transcript-added";

// Stores the text of a successful run (while the `history` preference is on and the text is
// not empty), then tells the page and shows the tray's paste item. A text that cannot be
// stored is reported on standard error: it is on the clipboard already.
void remember_transcript(const AppHandle& app, std::string_view text, double seconds);

// The recent transcripts, newest first, as the page reads them: [{text, at, seconds}].
nlohmann::ordered_json recent_transcripts_list(const AppHandle& app);

// Deletes every stored transcript and hides the tray's paste item.
Status forget_transcripts(const AppHandle& app);

// The tray's "Dán lại lần cuối": the newest transcript delivered again exactly as a run
// delivers its text, on a thread of its own, since the UI thread that chose the item must
// not wait for the clipboard and the paste.
void paste_last_transcript(const AppHandle& app);

// Run once at start-up: the tray's paste item shows while a transcript is stored, and a
// history the user turned off (the file left behind by an older run) is deleted.
void recover_transcripts(const AppHandle& app);

}  // namespace orlune::app
