/*
 * Keeps the stored transcripts and the tray's paste item in step: storing one shows the item,
 * clearing them hides it, and start-up sets it from what the file holds. An empty history path
 * makes each operation a quiet no-op, or an empty list for the page.
 */
#include "app/history.h"

#include <string>
#include <system_error>
#include <thread>

#include "app/deliver_text.h"
#include "base/stderr_line.h"
#include "settings/history.h"
#include "settings/preferences.h"
#include "settings/settings.h"
#include "tray/tray.h"

namespace orlune::app {

namespace {

const std::filesystem::path& file(const AppHandle& app) {
  return app.state->history_file;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             settings::HistoryClock::now().time_since_epoch())
      .count();
}

}  // namespace

void remember_transcript(const AppHandle& app, std::string_view text, double seconds) {
  if (file(app).empty() || text.empty() || !settings::load_preferences(app).history) return;
  const settings::Transcript entry{std::string(text), now_ms(), seconds};
  // A failed write returns before the tray and the page hear of an entry the file lacks.
  if (auto stored = settings::append_history(file(app), entry); !stored) {
    write_stderr_line("history: " + stored.error());
    return;
  }
  tray::set_paste_last_item(app, true);
  app.events->emit(kTranscriptAddedEvent, settings::transcript_json(entry));
}

nlohmann::ordered_json recent_transcripts_list(const AppHandle& app) {
  if (file(app).empty()) return nlohmann::ordered_json::array();
  return settings::history_json(settings::read_history(file(app)));
}

Status forget_transcripts(const AppHandle& app) {
  if (file(app).empty()) return {};
  auto cleared = settings::clear_history(file(app));
  // After a failed clear the item keeps its state, as transcripts may remain.
  if (cleared) tray::set_paste_last_item(app, false);
  return cleared;
}

void paste_last_transcript(const AppHandle& app) {
  if (file(app).empty()) return;
  auto entries = settings::read_history(file(app));
  if (entries.empty()) return;
  // Starting a thread can throw std::system_error, which would otherwise escape to the caller.
  try {
    // The detached thread outlives this call, so it captures the handle and text by value; the
    // last entry is the newest.
    std::thread([app, text = std::move(entries.back().text)] {
      deliver_text(app, settings::load_settings(app), text, default_dictation_io());
    }).detach();
  } catch (const std::system_error& e) {
    write_stderr_line(std::string("history paste: ") + e.what());
  }
}

void recover_transcripts(const AppHandle& app) {
  if (file(app).empty()) return;
  if (!settings::load_preferences(app).history) {
    (void)forget_transcripts(app);
    return;
  }
  tray::set_paste_last_item(app, !settings::read_history(file(app)).empty());
}

}  // namespace orlune::app
