#include "support/hooks.h"

#include "support/files.h"

namespace orlune::test {

namespace {
constexpr std::string_view kProbeNote = "title probe ";
}  // namespace

HookFolder::HookFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
  // A fresh folder each time: a repeated test must not read an earlier launch's notes.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

void HookFolder::inject(std::string_view script) const {
  write_file(dir_ / "orlune-inject.js", script);
}

std::vector<std::string> HookFolder::notes() const {
  // Only whole lines: the program may be writing the last one right now.
  std::vector<std::string> lines;
  const std::string text = log();
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

std::optional<std::string> HookFolder::first(std::string_view prefix) const {
  for (const auto& line : notes())
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return std::nullopt;
}

std::optional<nlohmann::json> HookFolder::probe() const {
  std::optional<nlohmann::json> newest;
  for (const auto& line : notes()) {
    if (!line.starts_with(kProbeNote)) continue;
    auto record = nlohmann::json::parse(line.substr(kProbeNote.size()), nullptr, false);
    if (!record.is_discarded()) newest = std::move(record);
  }
  return newest;
}

std::string HookFolder::log() const {
  return read_file(dir_ / "orlune-hooks.log");
}

}  // namespace orlune::test
