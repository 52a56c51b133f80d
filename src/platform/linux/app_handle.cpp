/*
 * Builds the handle through which native routines reach one shell: events, windows, process
 * control and desktop services. An emitted event is queued to the UI thread, checked there against
 * the page's listeners and then evaluated as a script in the page. Exit and restart are also
 * routed to the UI thread, while the window callbacks act directly on the thread that calls them.
 */
#include "platform/linux/app_handle.h"

#include <nlohmann/json.hpp>

#include "shell/kv_store.h"

#include "platform/linux/application.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/opener.h"
#include "platform/linux/secret_store.h"
#include "platform/linux/sni_tray_host.h"
#include "platform/linux/webview.h"
#include "platform/linux/window.h"
#include "platform/linux/xcb_hotkeys.h"
#include "platform/linux/xtest_keys.h"

namespace orlune::linux_shell {

namespace {

// Only the events the page listens to are sent into it.
void deliver_event(ShellState& shell, const std::string& name, const std::string& payload_json) {
  // Looked up when the queued task runs, not when the event was emitted, so a listener added in
  // between still gets it.
  if (!shell.listeners->by_event.contains(name)) return;
  // Ordered: the page gets the members in the order the sender wrote them.
  auto payload = nlohmann::ordered_json::parse(payload_json, nullptr, false);
  // Parsing is told not to throw; malformed JSON comes back as a discarded value and the event is
  // dropped silently.
  if (payload.is_discarded()) return;
  evaluate_in_page(shell, shell::event_script(name, payload));
}

}  // namespace

std::filesystem::path data_dir_for(const shell::Manifest& manifest) {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(manifest.identifier);
}

AppHandle make_app_handle(const ShellPtr& shell) {
  AppHandle h;
  h.main = glib_main_thread();
  h.state = shell->config.state;
  h.data_dir = data_dir_for(shell->manifest);

  // The name arrives as a view, so the queued task takes its own string: the sender's text may be
  // gone by the time it runs.
  h.events.emit = [shell, main = h.main](std::string_view name, std::string payload) {
    // Always queued, also from the UI thread, so events keep their order with replies.
    main.post([shell, name = std::string(name), payload = std::move(payload)] {
      deliver_event(*shell, name, payload);
    });
  };

  // Only the main window's label is known here. For another label, exists answers false and show
  // and set_focus do nothing.
  std::string main_label(shell->manifest.main_window.label);
  h.windows.exists = [shell, main_label](std::string_view label) {
    return label == main_label && shell->main_window != nullptr;
  };
  h.windows.show = [shell, main_label](std::string_view label) {
    if (label == main_label) show_window(*shell);
  };
  h.windows.set_focus = [shell, main_label](std::string_view label) {
    if (label == main_label) focus_window(*shell);
  };

  h.control.exit = [shell, main = h.main](int status) {
    shell::run_on_main(main, [shell, status] { quit_application(*shell, status); });
  };
  h.control.restart = [shell, main = h.main] {
    shell::run_on_main(main, [shell] { restart_application(*shell); });
  };

  h.opener = desktop_opener(h.main);

  h.tray = sni_tray_host();
  h.credentials = secret_credential_store();
  // Needs data_dir, which must therefore be set before this line.
  h.stores = kv::make_registry(h.data_dir);

  h.clipboard = gtk_clipboard(h.main);
  h.keys = xtest_key_synthesis();
  h.hotkeys = xcb_hotkey_services();
  return h;
}

}  // namespace orlune::linux_shell
