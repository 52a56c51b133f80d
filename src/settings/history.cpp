#include "settings/history.h"

#include <optional>
#include <ranges>
#include <string_view>
#include <system_error>

#include "base/files.h"

namespace orlune::settings {

namespace fs = std::filesystem;

namespace {

std::optional<Transcript> parse_line(std::string_view line) {
  auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  auto text = json.find("text");
  auto at = json.find("at");
  auto seconds = json.find("seconds");
  if (text == json.end() || !text->is_string() || at == json.end() || !at->is_number_integer() ||
      seconds == json.end() || !seconds->is_number())
    return std::nullopt;
  return Transcript{text->get<std::string>(), at->get<std::int64_t>(), seconds->get<double>()};
}

std::string file_text(const std::vector<Transcript>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    // Escapes every control character, so a text with line breaks stays on one line; a text
    // that is not valid UTF-8 has its bad bytes replaced rather than failing the save.
    out += transcript_json(entry).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += '\n';
  }
  return out;
}

}  // namespace

std::vector<Transcript> read_history(const fs::path& file) {
  std::vector<Transcript> entries;
  auto text = read_file(file);
  if (!text) return entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // A last line without its line break was cut short; it is read only if it is whole.
    if (auto entry = parse_line(rest.substr(0, end))) entries.push_back(std::move(*entry));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return entries;
}

Status append_history(const fs::path& file, const Transcript& entry, std::size_t limit) {
  if (auto made = make_private_dir(file.parent_path()); !made) return made;
  auto entries = read_history(file);
  entries.push_back(entry);
  if (entries.size() > limit)
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit));
  return replace_file(file, file_text(entries));
}

Status clear_history(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return std::unexpected(file.string() + ": " + ec.message());
  return {};
}

nlohmann::ordered_json transcript_json(const Transcript& entry) {
  nlohmann::ordered_json json;
  json["text"] = entry.text;
  json["at"] = entry.at_ms;
  json["seconds"] = entry.seconds;
  return json;
}

nlohmann::ordered_json history_json(const std::vector<Transcript>& oldest_first) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& entry : std::views::reverse(oldest_first))
    list.push_back(transcript_json(entry));
  return list;
}

}  // namespace orlune::settings
