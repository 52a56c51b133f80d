/*
 * Reads the command line into one Options value, or into an error text for the caller to show. A
 * single left-to-right pass picks the command and fills in port, folder and code; rules that
 * depend on the whole line are checked once the pass is over. The environment is asked for a data
 * folder last, and only if --data gave none, so a run with --data works without HOME.
 */
#include "app/options.h"

#include <charconv>
#include <cstdlib>

namespace orlune::service {

namespace {

Result<std::filesystem::path> default_data_dir() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // The XDG base directory rules ignore a relative XDG_DATA_HOME.
  if (data_home && data_home[0] == '/') return std::filesystem::path(data_home) / "orlune-service";
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; used as it is, it would give the relative path
  // .local/share/orlune-service under the current folder.
  if (home && home[0] != '\0')
    return std::filesystem::path(home) / ".local" / "share" / "orlune-service";
  return std::unexpected("no data folder: set HOME or XDG_DATA_HOME, or pass --data DIR");
}

Result<int> parse_port(std::string_view text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character that is no digit and still reports success, so for
  // "80x" only the end check fails. An empty text or "+80" fails in ec; "-1" and "70000" parse and
  // fail the range.
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    return std::unexpected("invalid port \"" + std::string(text) + "\" (0 to 65535)");
  return port;
}

}  // namespace

std::string usage() {
  return "Usage:\n"
         "  orlune-service [--port N] [--data DIR]\n"
         "      Serves the Orlune protocol on http://127.0.0.1:N (default " +
         std::to_string(kDefaultPort) +
         "; 0 picks a free port).\n"
         "      The first line printed is \"listening on http://127.0.0.1:PORT\".\n"
         "      Set the app's apiBaseUrl to that address; sign in at /auth/google/start.\n"
         "  orlune-service pay CODE [--data DIR]\n"
         "      Marks the pending payment with transfer code CODE as paid: a top-up is\n"
         "      added to the wallet, a subscription runs for 30 more days.\n"
         "  orlune-service --help\n"
         "      Shows this text.\n"
         "\n"
         "Options:\n"
         "  --port N    TCP port on 127.0.0.1 (serving only)\n"
         "  --data DIR  data folder holding the database (default\n"
         "              $XDG_DATA_HOME/orlune-service, else ~/.local/share/orlune-service)\n"
         "\n"
         "Speech is recognised with PocketSphinx's US English model, whatever language the\n"
         "app asks for. Payments not marked paid within 15 minutes expire.\n";
}

Result<Options> parse_options(const std::vector<std::string_view>& args) {
  Options options;
  bool port_given = false;
  bool data_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Help ends the pass at once: later arguments go unread and no data folder is needed, but a
    // mistake before it, as in "--port x --help", is still reported.
    if (arg == "--help" || arg == "-h") {
      options.command = Command::Help;
      return options;
    }
    if (arg == "--port" || arg == "--data") {
      // The value is taken whatever it looks like, so "--data --help" names a folder called
      // --help.
      if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + " needs a value");
      const std::string_view value = args[++i];
      if (arg == "--port") {
        auto port = parse_port(value);
        if (!port) return std::unexpected(port.error());
        options.port = *port;
        port_given = true;
      } else {
        if (value.empty()) return std::unexpected("--data needs a folder");
        options.data_dir = value;
        data_given = true;
      }
      continue;
    }
    if (arg.starts_with("-")) return std::unexpected("unknown option " + std::string(arg));
    // Only the first argument can be the command; in "--data d pay" the word is refused as
    // unexpected.
    if (i == 0 && arg == "pay") {
      options.command = Command::Pay;
      continue;
    }
    if (options.command == Command::Pay && options.code.empty()) {
      options.code = arg;
      continue;
    }
    return std::unexpected("unexpected argument \"" + std::string(arg) + "\"");
  }
  if (options.command == Command::Pay) {
    if (options.code.empty()) return std::unexpected("pay needs the payment's transfer code");
    if (port_given) return std::unexpected("pay takes no --port");
  }
  if (!data_given) {
    auto dir = default_data_dir();
    if (!dir) return std::unexpected(dir.error());
    options.data_dir = *dir;
  }
  return options;
}

}  // namespace orlune::service
