#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "base/result.h"
#include "page/page_bridge.h"
#include "shell/deep_links.h"
#include "shell/services.h"
#include "shell/windows.h"

namespace orlune::platform::linux {

struct ShellState;

// How the application was launched: the argument list and the working directory.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

// What the program gives the desktop shell, bound to the program's own state. Every member is
// called on the UI thread except `dispatch`, which runs on the command thread.
struct AppConfig {
  std::function<void(const Launch&)> on_second_launch;  // single instance
  // A launch's --toggle-recording, --cancel-recording or --show-window: a later launch's, or
  // the first one's once the setup step has run. Must not block: the launch waits for it.
  std::function<void(app::HotkeyAction)> on_hotkey_request;
  // The shell's own operations (version, events, opener, restart) are built in; the program's
  // other services add theirs here.
  page::Operations operations;
  std::function<void()> save_stores;  // at exit and before a restart
  std::function<void(shell::WindowControl&, shell::WindowEvent)> on_window_event;
  // True while work in progress needs the page, which a hidden window then keeps. Any thread.
  std::function<bool()> page_needed;
  page::CommandDispatch dispatch;  // the command bridge
  // Once, after the main window exists, with the deep-link service of this launch.
  std::function<Status(shell::DeepLinkService&)> setup;
};

// The services that differ between X11 and Wayland sessions.
struct SessionServices {
  Ref<shell::Clipboard> clipboard;
  Ref<shell::KeySynthesizerFactory> keys;
  Ref<shell::HotkeyServiceFactory> hotkeys;
};

// Called once the display is open, before the other services are built.
using SessionFactory = std::function<SessionServices(Ref<shell::MainThread> main,
                                                     const std::filesystem::path& data_dir)>;

// The type name of GDK's display ("GdkWaylandDisplay", "GdkX11Display"), once it is open.
std::string display_type_name();

// Called once, as soon as the shell's services exist and before any window does.
using AppFactory = std::function<AppConfig(const shell::Services&)>;

struct StartupError {
  enum class Stage { Build, Setup } stage;
  std::string message;
};

// Reads the command line (--help and a mistake end here), builds the application from the
// compiled-in manifest and runs the event loop on the calling thread until the application
// ends; returns its exit status. A second launch hands its arguments over to the running
// instance while it is built, creates no window, and ends with the status the instance gives.
std::expected<int, StartupError> run_application(int argc, char** argv, SessionFactory make_session,
                                                 AppFactory make_app);

// Ends the event loop; run_application then returns `status`. UI thread.
void quit_application(ShellState& shell, int status);

// Saves the stores and replaces the process with a fresh start of the same program file.
// Returns only when that failed. UI thread.
void restart_application(ShellState& shell);

}  // namespace orlune::platform::linux
