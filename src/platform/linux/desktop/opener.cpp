#include "platform/linux/desktop/opener.h"

#include <gio/gio.h>

#include <string>

namespace orlune::platform::linux {

namespace {

Status launch_default(const std::string& url) {
  GError* error = nullptr;
  // The URL goes to the handler as one argument; no shell sees it.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string message = "failed to open " + url + ": " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return std::unexpected(message);
}

}  // namespace

Status DesktopOpener::open_url(std::string_view url) {
  return shell::run_on_main_and_wait(
      *main_, [target = std::string(url)] { return launch_default(target); });
}

}  // namespace orlune::platform::linux
