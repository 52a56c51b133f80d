#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune::service {

// The port a newcomer's apiBaseUrl points at: http://127.0.0.1:8765.
inline constexpr int kDefaultPort = 8765;

enum class Command { Serve, Pay, Help };

struct Options {
  Command command = Command::Serve;
  int port = kDefaultPort;  // 0: any free port
  std::filesystem::path data_dir;
  std::string code;  // Pay
};

// The usage text of --help.
std::string usage();

// Reads the arguments after the program name. The data folder defaults to
// $XDG_DATA_HOME/orlune-service, else ~/.local/share/orlune-service.
Result<Options> parse_options(const std::vector<std::string_view>& args);

}  // namespace orlune::service
