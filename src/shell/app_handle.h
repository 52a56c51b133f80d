#pragma once

#include <filesystem>
#include <memory>

#include "app/app_state.h"
#include "shell/credentials.h"
#include "shell/desktop.h"
#include "shell/events.h"
#include "shell/hotkeys.h"
#include "shell/main_thread.h"
#include "shell/tray_host.h"
#include "shell/windows.h"

namespace orlune::kv {
struct Registry;
}

namespace orlune {

// What every native routine is given: the shell's services and the shared state. The Linux
// shell fills it with the real facilities; tests fill it with the fakes of tests/support.
struct AppHandle {
  shell::MainThread main;
  shell::Events events;
  shell::Windows windows;
  shell::AppControl control;
  shell::TrayHost tray;
  shell::CredentialStore credentials;
  shell::Opener opener;
  shell::Clipboard clipboard;
  shell::KeySynthesis keys;
  shell::HotkeyServices hotkeys;
  std::shared_ptr<kv::Registry> stores;  // key-value store files under data_dir
  std::filesystem::path data_dir;        // $XDG_DATA_HOME/<identifier>
  std::shared_ptr<AppState> state;
};

}  // namespace orlune
