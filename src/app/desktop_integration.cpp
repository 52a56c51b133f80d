#include "app/desktop_integration.h"

#include <sstream>
#include <vector>

#include "base/files.h"

namespace orlune::app {

namespace {

namespace fs = std::filesystem;

// Replaces `path` with `text` unless it holds that already; true when it wrote.
Result<bool> write_if_changed(const fs::path& path, std::string_view text) {
  if (auto current = read_file(path); current && *current == text) return false;
  if (auto written = replace_file(path, text); !written) return std::unexpected(written.error());
  return true;
}

// The bundle's entry with every Exec line running `program` instead of the bare name, which
// a bundle's folder is not on the PATH to answer.
std::string entry_for(std::string_view entry, const std::string& program) {
  std::istringstream lines{std::string(entry)};
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view kBareExec = "Exec=orlune";
    if (line.starts_with(kBareExec) &&
        (line.size() == kBareExec.size() || line[kBareExec.size()] == ' '))
      line = "Exec=" + program + line.substr(kBareExec.size());
    out += line + '\n';
  }
  return out;
}

}  // namespace

std::string desktop_exec_program(const std::string& executable) {
  // Inside quotes '"', '`', '$' and '\' take a backslash; the string escapes of the file
  // format apply on top, so each of those backslashes is written twice. A literal '%' is
  // written "%%" either way.
  constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`";
  bool quote = executable.find_first_of(kReserved) != std::string::npos;
  std::string line = quote ? "\"" : "";
  for (char c : executable) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        line += "\\\\";
        line += c;
        break;
      case '\\':
        line += "\\\\\\\\";
        break;
      case '%':
        line += "%%";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\r':
        line += "\\r";
        break;
      default:
        line += c;
    }
  }
  if (quote) line += '"';
  return line;
}

Result<bool> integrate_bundle(const fs::path& bundle, const fs::path& data_home,
                              const fs::path& record) {
  const fs::path share = bundle / "share";
  auto entry = read_file(share / "applications" / kDesktopEntryFile);
  if (!entry) return std::unexpected("the bundle has no desktop entry: " + entry.error());
  const std::string program = desktop_exec_program((bundle / "bin" / "orlune").string());

  // Every file to write, its path under the data folder and its content.
  std::vector<std::pair<fs::path, std::string>> files;
  files.emplace_back(data_home / "applications" / kDesktopEntryFile, entry_for(*entry, program));
  std::error_code ec;
  for (fs::recursive_directory_iterator it(share / "icons", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto icon = read_file(it->path());
    if (!icon) return std::unexpected(icon.error());
    files.emplace_back(data_home / "icons" / fs::relative(it->path(), share / "icons"),
                       std::move(*icon));
  }
  if (ec) return std::unexpected("cannot read the bundle's icons: " + ec.message());

  bool changed = false;
  std::string listed;
  for (const auto& [path, content] : files) {
    auto written = write_if_changed(path, content);
    if (!written) return std::unexpected(written.error());
    changed |= *written;
    listed += path.string() + '\n';
  }
  // The record first names what is there now; files an older bundle wrote and this one does
  // not would stay unlisted, so they go first.
  if (auto old = read_file(record); old && *old != listed) {
    std::istringstream lines(*old);
    for (std::string line; std::getline(lines, line);)
      if (listed.find(line + '\n') == std::string::npos) fs::remove(line, ec);
  }
  if (auto written = write_if_changed(record, listed); !written)
    return std::unexpected(written.error());
  return changed;
}

Status remove_desktop_integration(const fs::path& record) {
  auto listed = read_file(record);
  std::error_code ec;
  if (!listed) return fs::exists(record, ec) ? Status(std::unexpected(listed.error())) : Status{};
  std::istringstream lines(*listed);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // A folder someone put where a file was is not ours to remove.
    if (fs::is_directory(fs::symlink_status(line, ec))) continue;
    if (!fs::remove(line, ec) && ec)
      return std::unexpected("cannot remove " + line + ": " + ec.message());
  }
  if (!fs::remove(record, ec) && ec)
    return std::unexpected("cannot remove " + record.string() + ": " + ec.message());
  return {};
}

fs::path autostart_entry(const fs::path& config_home) {
  return config_home / "autostart" / kDesktopEntryFile;
}

Status apply_autostart(bool enabled, const fs::path& config_home, const fs::path& executable) {
  if (config_home.empty()) return std::unexpected("the configuration folder is unknown");
  const fs::path entry = autostart_entry(config_home);
  std::error_code ec;
  if (!enabled) {
    if (!fs::remove(entry, ec) && ec)
      return std::unexpected("cannot remove " + entry.string() + ": " + ec.message());
    return {};
  }
  if (executable.empty()) return std::unexpected("the program's own path is unknown");
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Orlune\n"
      "Comment=Dictation in the tray from the start of the session\n"
      "Exec=" +
      desktop_exec_program(executable.string()) +
      " --hidden\n"
      "Icon=app.orlune.desktop\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  if (auto written = write_if_changed(entry, text); !written)
    return std::unexpected(written.error());
  return {};
}

}  // namespace orlune::app
