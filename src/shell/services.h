#pragma once

#include <filesystem>

#include "base/kv_store.h"
#include "base/ref.h"
#include "shell/credentials.h"
#include "shell/desktop.h"
#include "shell/events.h"
#include "shell/hotkeys.h"
#include "shell/main_thread.h"
#include "shell/tray_host.h"
#include "shell/windows.h"

namespace orlune::shell {

// The desktop's services as the portable code reaches them. Each member is an interface with
// one implementation per platform (and session type) and one recording fake for the tests.
// Nothing here can be missing: every member must be given to build the record.
struct Services {
  Ref<MainThread> main;
  Ref<Events> events;
  Ref<Windows> windows;
  Ref<AppControl> control;
  Ref<TrayHost> tray;
  Ref<CredentialStore> credentials;
  Ref<Opener> opener;
  Ref<Clipboard> clipboard;
  Ref<KeySynthesizerFactory> keys;
  Ref<HotkeyServiceFactory> hotkeys;
  Ref<DesktopShortcuts> desktop_shortcuts;
  Ref<kv::Registry> stores;        // key-value store files under data_dir
  std::filesystem::path data_dir;  // $XDG_DATA_HOME/<identifier>
};

}  // namespace orlune::shell
