#include "platform/linux/services.h"

#include "base/kv_store.h"
#include "platform/linux/desktop/gnome_shortcuts.h"
#include "platform/linux/desktop/opener.h"
#include "platform/linux/gtk/application.h"
#include "platform/linux/gtk/main_thread.h"
#include "platform/linux/gtk/page_view.h"
#include "platform/linux/gtk/window.h"
#include "platform/linux/running_executable.h"
#include "platform/linux/secret/secret_store.h"
#include "platform/linux/sni/sni_tray_host.h"

namespace orlune::platform::linux {

namespace {

// Events go into the page, and only those it listens to.
class PageEvents final : public shell::Events {
 public:
  PageEvents(ShellPtr shell, Ref<shell::MainThread> main)
      : shell_(std::move(shell)), main_(std::move(main)) {}
  void emit(std::string_view name, nlohmann::ordered_json payload) override {
    // Always queued, also from the UI thread, so events keep their order with replies.
    main_->post([shell = shell_, name = std::string(name), payload = std::move(payload)] {
      // Work that needs the page has begun while it is released: it is made ahead of a show.
      // Only where WebKit is loaded already: a program that has stayed in the tray makes its
      // page when the window is asked for.
      if (!shell->view && page_view::loaded() && shell->config.page_needed &&
          shell->config.page_needed())
        page_view::make_ahead(*shell);
      if (!shell->listeners->by_event.contains(name)) return;
      page_view::evaluate(*shell, page::event_script(name, payload));
    });
  }

 private:
  ShellPtr shell_;
  Ref<shell::MainThread> main_;
};

// The application has one window, the main one; requests for other labels do nothing.
class ShellWindows final : public shell::Windows {
 public:
  explicit ShellWindows(ShellPtr shell) : shell_(std::move(shell)) {}
  bool exists(std::string_view label) override {
    return is_main(label) && shell_->main_window != nullptr;
  }
  void show(std::string_view label) override {
    if (is_main(label)) show_window(*shell_);
  }
  void set_focus(std::string_view label) override {
    if (is_main(label)) focus_window(*shell_);
  }

 private:
  bool is_main(std::string_view label) const { return label == shell_->manifest.main_window.label; }
  ShellPtr shell_;
};

class ShellControl final : public shell::AppControl {
 public:
  ShellControl(ShellPtr shell, Ref<shell::MainThread> main)
      : shell_(std::move(shell)), main_(std::move(main)) {}
  void exit(int status) override {
    shell::run_on_main(main_, [shell = shell_, status] { quit_application(*shell, status); });
  }
  void restart() override {
    shell::run_on_main(main_, [shell = shell_] { restart_application(*shell); });
  }

 private:
  ShellPtr shell_;
  Ref<shell::MainThread> main_;
};

}  // namespace

std::filesystem::path data_dir_for(const page::Manifest& manifest) {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(manifest.identifier);
}

std::filesystem::path user_config_dir() {
  return g_get_user_config_dir();
}

std::filesystem::path user_state_dir() {
  return g_get_user_state_dir();
}

shell::Services make_services(const ShellPtr& shell) {
  Ref<shell::MainThread> main = make_ref<GlibMainThread>();
  auto data_dir = data_dir_for(shell->manifest);
  auto session = shell->make_session(main, data_dir);
  return shell::Services{
      .main = main,
      .events = make_ref<PageEvents>(shell, main),
      .windows = make_ref<ShellWindows>(shell),
      .control = make_ref<ShellControl>(shell, main),
      // A menu about to open may lead to "Show window": the page is made meanwhile.
      .tray = make_ref<SniTrayHost>([shell] { page_view::make_ahead(*shell); }),
      .credentials = make_ref<SecretCredentialStore>(),
      .opener = make_ref<DesktopOpener>(main),
      .clipboard = session.clipboard,
      .keys = session.keys,
      .hotkeys = session.hotkeys,
      // Without /proc the command falls back to the name on the PATH.
      .desktop_shortcuts = make_ref<GnomeCustomShortcuts>(
          running_executable().value_or(std::filesystem::path("orlune")).string()),
      .stores = Ref<kv::Registry>(kv::make_registry(data_dir)),
      .data_dir = data_dir,
  };
}

}  // namespace orlune::platform::linux
