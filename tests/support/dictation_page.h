#pragma once
// What the dictation end-to-end tests share: a microphone fed with a tone, and a page script
// that reports the statuses the page hears and whether a recording runs.

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/program.h"

typedef struct _GtkWidget GtkWidget;

namespace orlune::test {

// Feeds the harness's virtual microphone in real time for its lifetime: a quiet tone, 100 ms
// at a time. A FIFO that nobody drains just refuses the write; only accepted chunks count.
class ToneMicrophone {
 public:
  ToneMicrophone();
  ~ToneMicrophone();
  ToneMicrophone(const ToneMicrophone&) = delete;
  ToneMicrophone& operator=(const ToneMicrophone&) = delete;

  // The 100 ms chunks the microphone has taken so far.
  int accepted() const { return accepted_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<int> accepted_ = 0;
  std::thread thread_;
};

using Status = std::pair<std::string, std::string>;  // state, message
inline const Status kListening{"listening", "Recording… press the hotkey to stop"};
inline const Status kCancelled{"idle", "Đã hủy ghi âm"};

// A launch whose page publishes, as its title (which the test hooks log), the status events
// it hears and whether the microphone is open; `start` runs in the page once it listens.
Launch with_status_probe(std::string name, const std::string& start = "");

// What the probe has published, with the main loop left alone (no waiting): each status
// payload as the page received it, as JSON text, and read into state and message.
std::vector<std::string> page_status_payloads(const Program& app);
std::vector<Status> page_statuses(const Program& app);

// The program's tray item's tooltip as gdbus prints it; the status shows there even while the
// page does not listen.
std::string tray_tooltip(const Program& app);
// What a tray host asks before it shows the program's tray menu.
void open_tray_menu(const Program& app);

// Each waits, running the main loop, up to the hang limit.
bool page_ready(const Program& app);
bool page_shows(const Program& app, const Status& newest);
bool page_sees_recording(const Program& app, bool recording);

// The test's own window titled "Paste target" with one text entry, shown: the field a
// dictation pastes into.
struct PasteTarget {
  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;
};
PasteTarget show_paste_target();

// X11: gives the paste target the keyboard focus through the window manager, keeping the main
// loop running; true once its entry has it.
bool focus_paste_target(const PasteTarget& target);

// The session token the harness's stand-in service accepts, stored in the keyring as the
// program keeps it; the main loop runs meanwhile.
bool store_session_token(const std::string& token = "e2e-token");

}  // namespace orlune::test
