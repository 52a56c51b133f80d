#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"
#include "shell/services.h"
#include "tray/status_icon.h"

namespace orlune::tray {

inline constexpr std::string_view kTrayId = "orlune-tray";

// The menu item that sends the newest kept recording again; hidden while none is kept.
inline constexpr std::string_view kRetryLastItem = "retry-last";
// The menu item that delivers the last transcript again; hidden while none is stored.
inline constexpr std::string_view kPasteLastItem = "paste-last";

// Builds the tray icon, idle, with its "Show window" / "Thử lại bản ghi cuối" / "Dán lại lần
// cuối" / "Quit" menu. Called once at setup; the icon then lives as long as the process.
// `on_retry_last` and `on_paste_last` run on the UI thread when their item is chosen.
Status create(const shell::Services& services, std::function<void()> on_retry_last = {},
              std::function<void()> on_paste_last = {});

// Shows the retry item while a kept recording exists. Any thread, as set_status.
void set_retry_item(const shell::Services& services, bool shown);

// Shows the paste item while a transcript is stored. Any thread, as set_status.
void set_paste_last_item(const shell::Services& services, bool shown);

// Queues the icon and tooltip of `status` to the UI thread (runs at once when already
// there). Callable from any thread; a failure (no such icon) is ignored, as the tray only
// mirrors what the page already shows.
void set_status(const shell::Services& services, TrayStatus status);

}  // namespace orlune::tray
