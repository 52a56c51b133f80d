#include "platform/linux/gtk/application.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/stderr_line.h"
#include "platform/linux/desktop/deep_link_linux.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/gtk/command_line_options.h"
#include "platform/linux/gtk/page_view.h"
#include "platform/linux/gtk/shell_state.h"
#include "platform/linux/gtk/window.h"
#include "platform/linux/running_executable.h"
#include "platform/linux/services.h"
#include "platform/linux/test_hooks.h"

namespace orlune::platform::linux {

namespace {

Launch launch_of(GApplicationCommandLine* command_line) {
  Launch launch;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 0; i < argc; ++i) launch.args.emplace_back(argv[i]);
  g_strfreev(argv);
  if (const gchar* cwd = g_application_command_line_get_cwd(command_line)) launch.cwd = cwd;
  return launch;
}

// The arguments after the program name.
std::vector<std::string> arguments_of(const Launch& launch) {
  if (launch.args.empty()) return {};
  return {launch.args.begin() + 1, launch.args.end()};
}

void fail_start(ShellState& shell, std::string message) {
  shell.startup_error = StartupError{StartupError::Stage::Setup, std::move(message)};
  g_application_quit(G_APPLICATION(shell.app));
}

// The first ready event: the main window, then the setup step, then what the launch asked for.
void start(ShellState& shell, const ShellPtr& owner) {
  shell.started = true;
  const bool shown = app::first_start(shell.command_line) == app::FirstStart::Shown;
  if (auto window = create_main_window(owner, shown); !window)
    return fail_start(shell, window.error());
  shell.deep_links = make_deep_link_service(arguments_of(shell.first_launch));
  if (auto setup = shell.config.setup(*shell.deep_links); !setup)
    return fail_start(shell, setup.error());
  if (shell.command_line.action) shell.config.on_hotkey_request(*shell.command_line.action);
}

// A later launch: its request alone, or else the window shown. Its exit status is the value
// returned here.
int take_over(ShellState& shell, GApplicationCommandLine* command_line) {
  Launch launch = launch_of(command_line);
  // The launch read its own options with the same table; a program of another version may
  // still send two requests at once.
  auto parsed = command_line_of(g_application_command_line_get_options_dict(command_line));
  if (!parsed) {
    g_application_command_line_printerr(command_line, "orlune: %s\n", parsed.error().c_str());
    return 1;
  }
  if (parsed->action)
    shell.config.on_hotkey_request(*parsed->action);
  else if (!parsed->hidden)  // the session's autostart finding the program running already
    shell.config.on_second_launch(launch);
  // Links the later launch carried go to the running instance's deep-link listeners.
  announce_deep_links(arguments_of(launch));
  return 0;
}

struct Signals {
  ShellPtr shell;
};

void fail_build(ShellState& shell, std::string message) {
  shell.startup_error = StartupError{StartupError::Stage::Build, std::move(message)};
}

// Builds what the first instance runs on: the command thread, the services and the bridge.
bool build_shell(const ShellPtr& shell) {
  hook_note("started " + hook_timestamp());
  page_view::open_module_file();
  auto commands = page::start_command_thread();
  if (!commands) {
    fail_build(*shell, commands.error());
    return false;
  }
  shell->services = make_services(shell);
  shell->config = shell->make_app(*shell->services);
  page::Operations operations =
      page::builtin_operations(shell->manifest, shell->listeners, *shell->services);
  for (auto& [name, op] : shell->config.operations) operations.insert_or_assign(name, op);
  shell->bridge = std::make_shared<const page::PageBridge>(page::PageBridge{
      .main = shell->services->main,
      .dispatch = shell->config.dispatch,
      .operations = std::move(operations),
      .permissions = shell->manifest.permissions,
      .window = std::string(shell->manifest.main_window.label),
      .commands = std::move(*commands),
  });
  return true;
}

// GLib has parsed the options (and answered --help or a mistake). What needs no display, no
// bus and no running instance ends here; a later launch goes on to hand its options to the
// running instance, and the first one builds the shell before the loop runs. -1 goes on.
int on_local_options(GApplication* application, GVariantDict* options, gpointer data) {
  const ShellPtr& shell = static_cast<Signals*>(data)->shell;
  auto command_line = command_line_of(options);
  if (!command_line) {
    write_stderr_line("orlune: " + command_line.error());
    return 1;
  }
  if (command_line->version) {
    std::fputs(app::command_line_version(shell->manifest.version).c_str(), stdout);
    return 0;
  }
  if (command_line->remove_integration) {
    if (auto removed = remove_bundle_desktop(g_get_user_data_dir(), desktop_integration_record());
        !removed) {
      write_stderr_line("orlune: " + removed.error());
      return 1;
    }
    return 0;
  }

  // Before the registration, whose start-up step would end the process on a display that
  // cannot open.
  if (!gtk_init_check(nullptr, nullptr)) {
    fail_build(*shell, "failed to open the display");
    return 1;
  }
  // Single instance: with a session bus, a second launch finds the name taken here. Without
  // one the application runs alone.
  GError* raw_error = nullptr;
  if (!g_application_register(application, nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    fail_build(*shell, error ? message_of(error) : "the application could not register");
    return 1;
  }
  if (g_application_get_is_remote(application)) return -1;

  shell->command_line = *command_line;
  // Only a running instance has a recording to cancel: with none, the request is done.
  if (app::first_start(shell->command_line) == app::FirstStart::None) return 0;
  return build_shell(shell) ? -1 : 1;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  const ShellPtr& shell = static_cast<Signals*>(data)->shell;
  if (!g_application_command_line_get_is_remote(command_line) && !shell->started) {
    shell->first_launch = launch_of(command_line);
    start(*shell, shell);
    return 0;
  }
  return take_over(*shell, command_line);
}

void on_activate(GApplication*, gpointer data) {
  const ShellPtr& shell = static_cast<Signals*>(data)->shell;
  if (!shell->started)
    start(*shell, shell);
  else
    shell->config.on_second_launch(Launch{});
}

}  // namespace

void quit_application(ShellState& shell, int status) {
  shell.exit_status = status;
  if (shell.app) g_application_quit(G_APPLICATION(shell.app));
}

void restart_application(ShellState& shell) {
  if (shell.exe_path.empty()) return;
  shell.config.save_stores();
  // Give up the single-instance name first and wait for the bus to confirm, or the new
  // process would find it taken and hand itself over to this one.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(shell.app))) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", std::string(shell.manifest.identifier).c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  std::string program = shell.exe_path;
  char* argv[] = {program.data(), nullptr};
  execv(program.c_str(), argv);
}

std::string display_type_name() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? G_OBJECT_TYPE_NAME(display) : "";
}

std::expected<int, StartupError> run_application(int argc, char** argv, SessionFactory make_session,
                                                 AppFactory make_app) {
  const page::Manifest& manifest = page::app_manifest();
  if (auto checked = page::check_manifest(manifest); !checked)
    return std::unexpected(StartupError{StartupError::Stage::Build, checked.error()});

  auto shell = std::make_shared<ShellState>(ShellState{.manifest = manifest,
                                                       .make_session = std::move(make_session),
                                                       .make_app = std::move(make_app)});
  if (auto executable = running_executable()) shell->exe_path = executable->string();
  g_set_application_name(std::string(manifest.product_name).c_str());

  std::string id(manifest.identifier);
  shell->app = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  add_command_line_options(G_APPLICATION(shell->app));
  auto* signals = new Signals{shell};  // lives as long as the process
  connect_signal(shell->app, "handle-local-options", &on_local_options, signals);
  connect_signal(shell->app, "command-line", &on_command_line, signals);
  connect_signal(shell->app, "activate", &on_activate, signals);

  int status = g_application_run(G_APPLICATION(shell->app), argc, argv);
  if (shell->startup_error) return std::unexpected(*shell->startup_error);
  // The stores write their open files (a launch that built none has none); nothing else runs at
  // exit.
  if (shell->config.save_stores) shell->config.save_stores();
  return shell->exit_status != 0 ? shell->exit_status : status;
}

}  // namespace orlune::platform::linux
