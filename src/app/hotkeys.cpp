#include "app/hotkeys.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "app/dictation.h"
#include "app/status.h"
#include "settings/settings.h"
#include "shell/accelerator.h"

namespace orlune {

namespace {

// X keysyms of the fixed combinations.
constexpr std::uint32_t kKeysymF8 = 0xffc5;
constexpr std::uint32_t kKeysymF9 = 0xffc6;
constexpr std::uint32_t kKeysymS = 0x73;

constexpr shell::Hotkey kFallbackRecord{0, kKeysymF9};
constexpr shell::Hotkey kFallbackCancel{0, kKeysymF8};
constexpr shell::Hotkey kShowHotkey{shell::kModControl | shell::kModOption, kKeysymS};

constexpr std::chrono::milliseconds kReceiveRetry{200};

void write_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

bool is_recording(const AppState& state) {
  return state.recording && state.recording->load();
}

void start_recording(const AppHandle& app, const AppState& state) {
  if (is_recording(state)) return;
  if (state.audio_tx.send(audio::Start{}))
    emit_status(app, "listening", "Recording… press the hotkey to stop");
  else
    emit_status(app, "error", "Audio worker unavailable");
}

[[noreturn]] void listen(const AppHandle& app, const shell::HotkeyService& service,
                         const HotkeyIds& ids) {
  while (true) {
    auto event = service.receive();
    if (!event) {
      std::this_thread::sleep_for(kReceiveRetry);
      continue;
    }
    handle_hotkey_event(app, ids, *event);
  }
}

}  // namespace

void handle_hotkey_event(const AppHandle& app, const HotkeyIds& ids, shell::HotkeyEvent event) {
  if (!event.pressed || !app.state) return;
  const AppState& state = *app.state;
  if (event.id == ids.show) {
    shell::run_on_main(app.main, [app] { show_main_window(app); });
  } else if (event.id == ids.cancel) {
    if (!is_recording(state)) return;
    (void)state.audio_tx.send(audio::Cancel{});
    emit_status(app, "idle", "Đã hủy ghi âm");
  } else if (event.id == ids.record) {
    if (is_recording(state))
      (void)finish_recording(app, state);
    else
      start_recording(app, state);
  }
}

void init_global_hotkeys(const AppHandle& app) {
  auto settings = settings::load_settings(app);
  auto service = app.hotkeys.create
                     ? app.hotkeys.create()
                     : Result<shell::HotkeyService>(std::unexpected(std::string("not available")));
  if (!service) {
    write_line("hotkey manager error: " + service.error());
    return;
  }

  auto record = shell::parse_accelerator(settings.hotkey).value_or(kFallbackRecord);
  auto cancel = shell::parse_accelerator(settings.cancelHotkey).value_or(kFallbackCancel);

  if (auto done = service->register_hotkey(record); !done)
    write_line("failed to register record hotkey " + settings.hotkey + ": " + done.error());
  if (auto done = service->register_hotkey(kShowHotkey); !done)
    write_line("failed to register show hotkey: " + done.error());
  if (auto done = service->register_hotkey(cancel); !done)
    write_line("failed to register cancel hotkey " + settings.cancelHotkey + ": " + done.error());

  HotkeyIds ids{.show = shell::hotkey_id(kShowHotkey),
                .cancel = shell::hotkey_id(cancel),
                .record = shell::hotkey_id(record)};
  // The thread owns the service for the life of the process: dropping it would withdraw the
  // registrations.
  std::thread([app, service = std::move(*service), ids] { listen(app, service, ids); }).detach();
}

}  // namespace orlune
