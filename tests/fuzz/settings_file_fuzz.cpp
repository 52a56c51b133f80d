// settings.json as it may be found on disk: damaged, hand-edited, written by another version.
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/files.h"
#include "fuzz/check.h"
#include "settings/settings.h"
#include "support/fake_shell.h"

using orlune::fuzz::check;
using orlune::settings::Settings;

namespace {

void write_raw(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What a reader of the file expects: a member of the right type wins, anything else is the
// default.
Settings expected_from(const nlohmann::json& file) {
  auto settings = Settings::defaults();
  if (!file.is_object()) return settings;
  auto text = [&](const char* key, std::string& field) {
    if (auto it = file.find(key); it != file.end() && it->is_string()) field = *it;
  };
  text("hotkey", settings.hotkey);
  text("cancelHotkey", settings.cancelHotkey);
  text("language", settings.language);
  if (auto it = file.find("autoPaste"); it != file.end() && it->is_boolean())
    settings.autoPaste = *it;
  text("apiBaseUrl", settings.apiBaseUrl);
  text("initialPrompt", settings.initialPrompt);
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orlune::test::FakeShell shell;  // its folder goes at exit
  auto bytes = orlune::fuzz::as_text(data, size);
  auto file = shell.data_dir / "settings.json";
  auto aside = shell.data_dir / "settings.json.corrupt";
  std::filesystem::remove(aside);
  write_raw(file, bytes);

  // Each round reads as a fresh start would.
  shell.stores = orlune::kv::make_registry(shell.data_dir);
  auto loaded = orlune::settings::load_settings(shell.services());
  auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  check(loaded == expected_from(parsed), "each setting is the file's or the default");

  bool damaged = parsed.is_discarded() || !parsed.is_object();
  if (damaged && !bytes.empty()) {
    auto kept = orlune::read_file(aside);
    check(kept && *kept == bytes, "a damaged file is kept aside byte for byte");
  }

  check(orlune::settings::save_settings(shell.services(), loaded).has_value(), "settings save");
  shell.stores = orlune::kv::make_registry(shell.data_dir);
  check(orlune::settings::load_settings(shell.services()) == loaded,
        "saved settings load back equal");

  // Members this version does not know stay in the file for the version that wrote them.
  if (!damaged) {
    auto saved = nlohmann::json::parse(*orlune::read_file(file));
    for (const auto& [key, value] : parsed.items()) {
      if (key == "hotkey" || key == "cancelHotkey" || key == "language" || key == "autoPaste" ||
          key == "apiBaseUrl" || key == "initialPrompt")
        continue;
      auto it = saved.find(key);
      check(it != saved.end() && *it == value, "an unknown member survives a save");
    }
  }
  return 0;
}
