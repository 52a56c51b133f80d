#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "base/kv_store.h"

namespace orlune::test {

// A recording fake of every shell service. Work for the UI thread runs inline on the caller;
// work for a later time waits in `timers` until the test runs it. Tests read back what the
// program asked of the desktop.
struct FakeShell {
  struct TrayIcon {
    shell::TrayIconSpec spec;
    std::vector<std::string> tooltips;  // every tooltip set after creation
  };

  std::mutex mutex;  // guards everything below: the fakes are called from several threads
  std::vector<std::pair<std::string, std::string>> events;  // name, payload as JSON text
  std::vector<std::string> window_calls;                    // "show:main", "focus:main"
  bool main_window_exists = true;
  std::optional<int> exit_status;
  int restarts = 0;
  std::map<std::string, TrayIcon, std::less<>> trays;
  std::map<std::string, std::string, std::less<>> credentials;
  std::optional<std::string> credential_error;  // when set, every credential call fails
  std::vector<std::string> opened_urls;
  std::optional<std::string> opener_error;
  std::optional<std::string> clipboard;
  std::optional<std::string> clipboard_error;
  std::optional<std::string> lend_error;  // when set, the clipboard cannot keep earlier contents
  // "let go 0 within 1000ms", "ctrl-down", "shift-down", "v" or "insert", "shift-up", "ctrl-up",
  // and the clipboard's loans: "clipboard lent", "clipboard back after a read within 5000ms"
  std::vector<std::string> key_events;
  std::optional<std::string> synth_error;
  std::optional<std::string> key_error;   // when set, every key event is recorded and fails
  shell::FocusedWindow focused_window;    // what the key synthesiser reports
  bool synth_failure_is_refusal = false;  // as the portal's key synthesis reports it
  bool gnome = false;                     // the desktop shortcuts' session
  std::string program = "/opt/orlune/bin/orlune";
  // The desktop's custom shortcuts as this program left them: "id|name|command|keysym|mods".
  std::vector<std::string> custom_shortcuts;
  std::optional<std::string> custom_shortcuts_error;  // when set, adding and removing fail
  std::filesystem::path data_dir;                     // a fresh temporary folder per FakeShell
  // The real key-value store over data_dir, shared by every handle; replace it with a fresh
  // registry to see the files as a new process would.
  Ref<kv::Registry> stores;

  // Work posted for a deadline (MainThread::post_at), in the order posted.
  std::vector<std::pair<BootClock::time_point, std::function<void()>>> timers;

  FakeShell();
  ~FakeShell();
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  // A handle wired to these fakes, sharing `state` (a fresh one, with no audio worker, when
  // null). Tests may replace any service of the handle with one of their own.
  app::AppHandle handle(std::shared_ptr<app::AppState> state = nullptr);
  // The services alone, for the layers below the application.
  shell::Services services();

  std::vector<std::pair<std::string, std::string>> events_named(std::string_view name);
  // Runs the timed work whose deadline `now` has reached, earliest first, and drops it.
  void run_timers_due(BootClock::time_point now);
};

}  // namespace orlune::test
