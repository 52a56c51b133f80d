#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "shell/app_handle.h"
#include "shell/bridge.h"
#include "shell/capture.h"
#include "shell/deep_links.h"
#include "shell/result.h"

namespace orlune::shell {

// The application's command table: nothing for a name it does not know.
using CommandDispatch = std::function<std::optional<CommandResult>(
    const AppHandle& app, std::string_view name, const nlohmann::json& args)>;

// A shell operation the page may call (after the permission check): runs on the UI thread and
// answers exactly once through `reply`, which may be called later from any thread.
using OperationReply = std::function<void(CommandResult)>;
using Operation =
    std::function<void(const AppHandle& app, const nlohmann::json& args, OperationReply reply)>;
using Operations = std::map<std::string, Operation, std::less<>>;

// How the application was launched: the argument list and the working directory.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

// The window requests the window-event rule may make. UI thread.
struct WindowControl {
  std::string_view label;
  std::function<Result<bool>()> is_minimized;
  std::function<Status()> unminimize;
  std::function<Status()> hide;
};

enum class WindowEvent { Resized, Moved, Other };

// What the program configures the desktop shell with, in the order it registers it.
struct AppConfig {
  // Services.
  std::function<void(const AppHandle&, const Launch&)> on_second_launch;  // single instance
  // The link opener, the process service (restart) and the shell's own operations (version,
  // events, opener) are built in; the other services add their operations here.
  Operations operations;
  std::function<void(const AppHandle&)> save_stores;  // key-value store, at exit and restart
  std::shared_ptr<AppState> state;                    // managed state
  std::function<void(const WindowControl&, WindowEvent)> on_window_event;  // every window
  CommandDispatch dispatch;                                                // the command bridge
  // Once, after the main window exists, with the deep-link service of this launch.
  std::function<Status(const AppHandle&, const DeepLinkService&)> setup;
};

struct StartupError {
  enum class Stage { Build, Setup } stage;
  std::string message;
};

// The desktop's microphone access, for the audio worker that starts before the shell.
CaptureHost platform_capture_host();

// Builds the application from the compiled-in manifest and runs the event loop on the calling
// thread until the application ends; returns its exit status. A second launch hands its
// arguments over to the running instance while it is built, creates no window, and ends.
std::expected<int, StartupError> run_application(int argc, char** argv, AppConfig config);

}  // namespace orlune::shell
