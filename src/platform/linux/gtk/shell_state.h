#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "page/manifest.h"
#include "page/page_bridge.h"
#include "platform/linux/gtk/application.h"
#include "shell/services.h"

namespace orlune::platform::linux {

// The running shell. Created once per process and never freed: the command thread, the
// hotkey thread and queued UI work may still refer to it while the process ends.
struct ShellState {
  const page::Manifest& manifest;
  SessionFactory make_session;
  AppFactory make_app;
  AppConfig config{};  // made once the services exist
  std::optional<shell::Services> services{};
  Launch first_launch{};
  app::CommandLine command_line{};  // this process's own, read before anything starts
  std::unique_ptr<shell::DeepLinkService> deep_links{};
  std::string exe_path{};  // resolved at start-up: an update may replace the file later

  GtkApplication* app = nullptr;
  GtkWindow* main_window = nullptr;  // null once destroyed
  GtkWidget* view = nullptr;         // the page's web view (page_view.h); null while released
  std::shared_ptr<page::EventListeners> listeners = std::make_shared<page::EventListeners>();
  std::shared_ptr<const page::PageBridge> bridge{};
  std::string bridge_key{};  // this launch's secret in the injected bridge (webview.cpp)
  // The page of a hidden window is released after a while (webkit/page_release.cpp): the
  // pending release, the address the released page had (its view is in the fragment), and a
  // count of the pages made, so that a reply owed to a released page never reaches the next.
  guint page_release_timer = 0;
  std::string page_uri{};
  std::uint64_t page_number = 0;

  bool started = false;  // the main window and the setup step have run
  std::optional<StartupError> startup_error{};
  int exit_status = 0;
};

using ShellPtr = std::shared_ptr<ShellState>;

// Signal handlers as GCallback without the C cast of G_CALLBACK.
template <typename Fn>
gulong connect_signal(gpointer instance, const char* signal, Fn* handler, gpointer data) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data,
                               nullptr, G_CONNECT_DEFAULT);
}

}  // namespace orlune::platform::linux
