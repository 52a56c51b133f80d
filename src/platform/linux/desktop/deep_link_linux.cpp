#include "platform/linux/desktop/deep_link_linux.h"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "app/deep_link.h"
#include "app/desktop_integration.h"
#include "base/files.h"
#include "page/manifest.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/running_executable.h"
#include "platform/linux/services.h"
#include "platform/linux/test_hooks.h"
#include "update/install.h"

namespace orlune::platform::linux {

using platform::linux::GCharPtr;
using platform::linux::GErrorPtr;
using platform::linux::GObjectPtr;

namespace {

constexpr std::string_view kSchemeMimeType = "x-scheme-handler/orlune";

using Listener = std::function<void(const std::vector<std::string>&)>;

// Listeners of links from later launches. Touched only on the UI thread.
std::vector<Listener>& listeners() {
  static std::vector<Listener> all;
  return all;
}

// The test hooks note each argument the listeners are given, so that tests of launches racing
// this one can see that no link was lost.
void deliver(const std::vector<Listener>& to, const std::vector<std::string>& args) {
  for (const auto& arg : args) platform::linux::hook_note("deep-link later " + arg);
  for (const auto& listener : to) listener(args);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Runs a program with its arguments directly, never through a shell, and waits for it.
Status run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* raw_error = nullptr;
  bool spawned =
      g_spawn_sync(nullptr, args.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                   nullptr, nullptr, &out, &err, &wait_status, &raw_error);
  GCharPtr out_owner(out), err_owner(err);
  GErrorPtr error(raw_error);
  if (!spawned) return std::unexpected(argv[0] + ": " + error->message);
  if (!g_spawn_check_wait_status(wait_status, &raw_error)) {
    error.reset(raw_error);
    std::string detail = trimmed(err ? err : "");
    return std::unexpected(argv[0] + ": " + (detail.empty() ? error->message : detail));
  }
  return {};
}

bool is_default_handler(std::string_view desktop_file) {
  GObjectPtr<GAppInfo> handler(
      g_app_info_get_default_for_uri_scheme(std::string(app::kUrlScheme).c_str()));
  if (!handler) return false;
  const char* id = g_app_info_get_id(handler.get());
  return id && std::string_view(id) == desktop_file;
}

}  // namespace

std::string desktop_exec_line(const std::string& executable) {
  return app::desktop_exec_program(executable) + " %u";
}

Status register_scheme_handler(const std::filesystem::path& executable,
                               const std::filesystem::path& data_home) {
  auto applications = data_home / "applications";
  std::error_code ec;
  std::filesystem::create_directories(applications, ec);
  if (ec) return std::unexpected("cannot create " + applications.string() + ": " + ec.message());

  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Orlune\n"
      "Comment=Opens Orlune sign-in links\n"
      "Exec=" +
      desktop_exec_line(executable.string()) +
      "\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=" +
      std::string(kSchemeMimeType) + ";\n";

  auto file = applications / kSchemeHandlerFile;
  auto current = read_file(file);
  bool changed = !current || *current != entry;
  if (changed) {
    if (auto written = replace_file(file, entry); !written) return written;
  }
  // Both tools are slow shell scripts; a start with everything in place skips them.
  if (!changed && is_default_handler(kSchemeHandlerFile)) return {};

  if (GCharPtr tool{g_find_program_in_path("update-desktop-database")})
    (void)run_program({tool.get(), applications.string()});  // only a cache
  return run_program(
      {"xdg-mime", "default", std::string(kSchemeHandlerFile), std::string(kSchemeMimeType)});
}

Status integrate_bundle_desktop(const std::filesystem::path& bundle,
                                const std::filesystem::path& data_home,
                                const std::filesystem::path& record) {
  auto changed = app::integrate_bundle(bundle, data_home, record);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed && is_default_handler(app::kDesktopEntryFile)) return {};
  auto applications = data_home / "applications";
  if (GCharPtr tool{g_find_program_in_path("update-desktop-database")})
    (void)run_program({tool.get(), applications.string()});  // only a cache
  return run_program(
      {"xdg-mime", "default", std::string(app::kDesktopEntryFile), std::string(kSchemeMimeType)});
}

Status remove_bundle_desktop(const std::filesystem::path& data_home,
                             const std::filesystem::path& record) {
  std::error_code ec;
  if (!std::filesystem::exists(record, ec)) return {};
  // The desktop knows the entry as the scheme's handler only while the entry is there.
  const bool handler = is_default_handler(app::kDesktopEntryFile);
  if (auto removed = app::remove_desktop_integration(record); !removed) return removed;
  // Takes back what `xdg-mime default` wrote into the user's mimeapps.list.
  if (handler) g_app_info_reset_type_associations(std::string(kSchemeMimeType).c_str());
  auto applications = data_home / "applications";
  if (GCharPtr tool{g_find_program_in_path("update-desktop-database")};
      tool && std::filesystem::is_directory(applications, ec))
    (void)run_program({tool.get(), applications.string()});  // only a cache
  return {};
}

std::filesystem::path desktop_integration_record() {
  return data_dir_for(page::app_manifest()) / "desktop-integration";
}

namespace {

// Makes this program the scheme's handler, by how it was installed: a bundle puts its whole
// desktop entry and icons in the user's menu; a package's entry under /usr serves already, so
// nothing of the user's is written; a development build registers a handler entry alone.
Status register_this_program() {
  auto executable = running_executable();
  if (!executable) return std::unexpected(executable.error());
  switch (update::installation_of(*executable)) {
    case update::Installation::Bundle:
      return integrate_bundle_desktop(*update::locate_bundle(*executable), g_get_user_data_dir(),
                                      desktop_integration_record());
    case update::Installation::System:
      return {};
    case update::Installation::Development:
      break;
  }
  return register_scheme_handler(*executable, g_get_user_data_dir());
}

class LinuxDeepLinks final : public shell::DeepLinkService {
 public:
  explicit LinuxDeepLinks(std::vector<std::string> launch_args) : args_(std::move(launch_args)) {}

  void register_all(std::function<void(Status)> done) override {
    auto registering = [done = std::move(done)] {
      auto registered = register_this_program();
      // Its last file is written: tests of the menu's files look after this.
      platform::linux::hook_note("deep-link registered");
      done(std::move(registered));
    };
    // xdg-mime takes about half a second on a first start; the window does not wait for it.
    try {
      std::thread(registering).detach();
    } catch (const std::system_error&) {
      registering();
    }
  }

  void listen(Listener handler) override { listeners().push_back(std::move(handler)); }

  Result<std::vector<std::string>> launch_arguments() override {
    for (const auto& arg : args_) platform::linux::hook_note("deep-link launch " + arg);
    return args_;
  }

 private:
  std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<shell::DeepLinkService> make_deep_link_service(
    std::vector<std::string> launch_args) {
  return std::make_unique<LinuxDeepLinks>(std::move(launch_args));
}

void announce_deep_links(std::span<const std::string> args) {
  if (args.empty()) return;
  // Later launches reach this one only through the event loop, which runs once start-up has
  // wired the listener; a link with nobody listening would be lost, and the tests look for this.
  if (listeners().empty()) {
    for (const auto& arg : args) platform::linux::hook_note("deep-link dropped " + arg);
    return;
  }
  // A listener may subscribe another one; iterate over a copy.
  deliver(std::vector<Listener>(listeners()), {args.begin(), args.end()});
}

}  // namespace orlune::platform::linux
