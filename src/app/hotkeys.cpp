#include "app/hotkeys.h"

#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "app/dictation.h"
#include "app/recording.h"
#include "base/stderr_line.h"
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

constexpr std::chrono::milliseconds kReceiveRetry{200};

[[noreturn]] void listen(const AppHandle& app, shell::HotkeyService& service,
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
  if (!event.pressed) return;
  if (event.id == ids.show) {
    shell::run_on_main(app.main, [windows = app.windows] { shell::show_main_window(windows); });
  } else if (event.id == ids.cancel) {
    cancel_recording(app);
  } else if (event.id == ids.record) {
    if (is_recording(app))
      (void)finish_recording(app, *app.state);
    else
      start_recording(app);
  }
}

void init_global_hotkeys(const AppHandle& app) {
  auto settings = settings::load_settings(app);
  auto service = app.hotkeys->create();
  if (!service) {
    write_stderr_line("hotkey manager error: " + service.error());
    return;
  }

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

  HotkeyIds ids{.show = shell::hotkey_id(kShowHotkey),
                .cancel = shell::hotkey_id(cancel),
                .record = shell::hotkey_id(record)};
  // The thread owns the service for the life of the process: dropping it would withdraw the
  // registrations.
  std::thread([app, service = std::shared_ptr(std::move(*service)), ids] {
    listen(app, *service, ids);
  }).detach();
}

}  // namespace orlune::app
