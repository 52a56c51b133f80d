#include "app/hotkeys.h"

#include <array>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "app/command_line.h"
#include "app/dictation.h"
#include "app/recording.h"
#include "base/stderr_line.h"
#include "settings/preferences.h"
#include "settings/settings.h"
#include "shell/accelerator.h"

namespace orlune::app {

namespace {

// X keysyms of the fixed combinations.
constexpr std::uint32_t kKeysymF8 = 0xffc5;
constexpr std::uint32_t kKeysymF9 = 0xffc6;
constexpr std::uint32_t kKeysymS = 0x73;

constexpr shell::Hotkey kFallbackRecord{0, kKeysymF9};
constexpr shell::Hotkey kFallbackCancel{0, kKeysymF8};
constexpr shell::Hotkey kShowHotkey{shell::kModControl | shell::kModAlt, kKeysymS};

constexpr std::string_view kShowAccelerator = "Ctrl+Alt+S";

constexpr std::chrono::milliseconds kReceiveRetry{200};

// Changes the report under its lock, then tells the page what it now says.
template <typename Change>
void update_hotkey_report(const AppHandle& app, Change change) {
  {
    std::lock_guard lock(app.state->hotkey_status->mutex);
    change(app.state->hotkey_status->report);
  }
  app.events->emit(kHotkeyStatusEvent, hotkey_status(app));
}

// The desktop's answer, in the report's order (record, cancel, show).
void record_answer(HotkeyReport& report, const std::array<Status, 3>& results) {
  for (std::size_t i = 0; i < report.hotkeys.size() && i < results.size(); ++i) {
    report.hotkeys[i].standing = results[i] ? HotkeyStanding::Bound : HotkeyStanding::Failed;
    report.hotkeys[i].error = results[i] ? std::string() : results[i].error();
  }
  report.answered = true;
}

// Runs the queued actions one at a time: a record press during a recording holds the next
// action back until its dictation is over.
void listen(const AppHandle& app) {
  while (auto action = app.state->hotkey_queue->receiver.recv()) run_hotkey_action(app, *action);
}

// The desktop's own time of the event, so a hold is measured as the user made it even when
// this thread was slow to read it; where it gives none, the time it is read.
std::chrono::milliseconds event_time(const shell::HotkeyEvent& event) {
  if (event.time_ms != 0) return std::chrono::milliseconds(event.time_ms);
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

// Turns the service's events into actions for the listener. The recording mode is read at
// each record key event, so a change in the settings view applies to the next press.
[[noreturn]] void read_presses(const AppHandle& app, shell::HotkeyService& service,
                               const HotkeyIds& ids) {
  RecordKey record_key;
  while (true) {
    auto event = service.receive();
    if (!event) {
      std::this_thread::sleep_for(kReceiveRetry);
      continue;
    }
    std::optional<HotkeyAction> action = hotkey_action(ids, *event);
    // Only the record key's own events: where show or cancel share its keys, theirs decide.
    if (event->id == ids.record && event->id != ids.show && event->id != ids.cancel)
      action =
          record_key_action(record_key, record_mode(settings::load_preferences(app).recordingMode),
                            event->pressed, is_recording(app), event_time(*event));
    if (action) request_hotkey_action(app, *action);
  }
}

}  // namespace

std::optional<HotkeyAction> hotkey_action(const HotkeyIds& ids, shell::HotkeyEvent event) {
  if (!event.pressed) return std::nullopt;
  if (event.id == ids.show) return HotkeyAction::Show;
  if (event.id == ids.cancel) return HotkeyAction::Cancel;
  if (event.id == ids.record) return HotkeyAction::Record;
  return std::nullopt;
}

RecordMode record_mode(std::string_view preference) {
  return preference == "hold" ? RecordMode::Hold : RecordMode::Toggle;
}

std::optional<HotkeyAction> record_key_action(RecordKey& key, RecordMode mode, bool pressed,
                                              bool recording, std::chrono::milliseconds at) {
  if (pressed) {
    // Toggle mode acts on every press, as before holding existed: a desktop that never
    // reports the release must not leave the key dead.
    if (mode == RecordMode::Hold && key.down) return std::nullopt;
    key = RecordKey{.down = true, .started = !recording, .since = at};
    return HotkeyAction::Record;
  }
  const bool ends_hold =
      mode == RecordMode::Hold && key.down && key.started && at - key.since >= kShortTap;
  key.down = false;
  if (ends_hold) return HotkeyAction::EndHold;
  return std::nullopt;
}

void run_hotkey_action(const AppHandle& app, HotkeyAction action) {
  switch (action) {
    case HotkeyAction::Show:
      shell::run_on_main(app.main, [windows = app.windows] { shell::show_main_window(windows); });
      break;
    case HotkeyAction::Cancel:
      cancel_recording(app);
      break;
    case HotkeyAction::Record:
      if (is_recording(app))
        (void)finish_recording(app, *app.state);
      else
        start_recording(app);
      break;
    case HotkeyAction::EndHold:
      if (is_recording(app)) (void)finish_recording(app, *app.state);
      break;
  }
}

void request_hotkey_action(const AppHandle& app, HotkeyAction action) {
  // The queue's receiver lives in the same state as this sender: the send cannot fail.
  (void)app.state->hotkey_queue->sender.send(action);
}

void init_global_hotkeys(const AppHandle& app) {
  std::thread([app] { listen(app); }).detach();

  auto settings = settings::load_settings(app);
  {
    std::lock_guard lock(app.state->hotkey_status->mutex);
    app.state->hotkey_status->report.hotkeys = {
        {.name = "record", .accelerator = settings.hotkey},
        {.name = "cancel", .accelerator = settings.cancelHotkey},
        {.name = "show", .accelerator = std::string(kShowAccelerator)},
    };
  }
  // A desktop may ask the user before it binds anything (GNOME's dialog): the registration
  // waits for that on a thread of its own, which then reads the presses, while start-up goes
  // on and the page shows.
  std::thread([app, settings = std::move(settings)] {
    auto service = app.hotkeys->create();
    if (!service) {
      write_stderr_line("hotkey manager error: " + service.error());
      const Status failed(std::unexpected(service.error()));
      update_hotkey_report(app, [&](HotkeyReport& report) {
        report.route = shell::ShortcutRoute::None;
        record_answer(report, {failed, failed, failed});
      });
      return;
    }
    update_hotkey_report(
        app, [route = (*service)->route()](HotkeyReport& report) { report.route = route; });

    auto record = shell::parse_accelerator(settings.hotkey).value_or(kFallbackRecord);
    auto cancel = shell::parse_accelerator(settings.cancelHotkey).value_or(kFallbackCancel);

    shell::HotkeyService& hotkeys = **service;
    const shell::NamedHotkey named[] = {
        {record, "record", "Record / stop"},
        {kShowHotkey, "show", "Show window"},
        {cancel, "cancel", "Cancel recording"},
    };
    auto done = hotkeys.register_hotkeys(named);
    done.resize(std::size(named), Status(std::unexpected(std::string("no answer"))));
    if (!done[0])
      write_stderr_line("failed to register record hotkey " + settings.hotkey + ": " +
                        done[0].error());
    if (!done[1]) write_stderr_line("failed to register show hotkey: " + done[1].error());
    if (!done[2])
      write_stderr_line("failed to register cancel hotkey " + settings.cancelHotkey + ": " +
                        done[2].error());
    update_hotkey_report(app, [&](HotkeyReport& report) {
      record_answer(report, {done[0], done[2], done[1]});
    });

    // This thread keeps the service for the life of the process: dropping it would withdraw
    // the registrations.
    read_presses(app, hotkeys,
                 HotkeyIds{.show = shell::hotkey_id(kShowHotkey),
                           .cancel = shell::hotkey_id(cancel),
                           .record = shell::hotkey_id(record)});
  }).detach();
}

nlohmann::ordered_json hotkey_status(const AppHandle& app) {
  return hotkey_report_json(app.state->hotkey_status->read(), app.desktop_shortcuts->gnome(),
                            app.desktop_shortcuts->program());
}

Status add_desktop_shortcuts(const AppHandle& app) {
  auto settings = settings::load_settings(app);
  const std::string program = app.desktop_shortcuts->program();
  auto command = [&](HotkeyAction action) { return hotkey_command(program, action); };
  const shell::CustomShortcut shortcuts[] = {
      {"record", "Orlune: Ghi âm / Dừng", command(HotkeyAction::Record),
       shell::parse_accelerator(settings.hotkey).value_or(kFallbackRecord)},
      {"cancel", "Orlune: Huỷ ghi âm", command(HotkeyAction::Cancel),
       shell::parse_accelerator(settings.cancelHotkey).value_or(kFallbackCancel)},
      {"show", "Orlune: Hiện cửa sổ", command(HotkeyAction::Show), kShowHotkey},
  };
  return app.desktop_shortcuts->add_custom_shortcuts(shortcuts);
}

Status remove_desktop_shortcuts(const AppHandle& app) {
  return app.desktop_shortcuts->remove_custom_shortcuts();
}

}  // namespace orlune::app
