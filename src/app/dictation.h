#pragma once

#include <string>
#include <string_view>

#include "api/records.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "base/result.h"

namespace orlune::app {

// Ends the running recording and turns it into text on the clipboard (and pasted when
// autoPaste is on). Blocks the calling thread until the upload is done.
Result<api::TranscribeResponse> finish_recording(const AppHandle& app, const AppState& state);

// The first 40 Unicode scalar values of `text`, then "…" when there were more.
std::string preview(std::string_view text);

}  // namespace orlune::app
