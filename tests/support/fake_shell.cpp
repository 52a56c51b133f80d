#include "support/fake_shell.h"

#include <atomic>
#include <random>

namespace orlune::test {

namespace {
std::filesystem::path make_temp_dir() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             ("orlune-unit-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}
}  // namespace

FakeShell::FakeShell() : data_dir(make_temp_dir()), stores(kv::make_registry(data_dir)) {}

FakeShell::~FakeShell() {
  std::error_code ignored;
  std::filesystem::remove_all(data_dir, ignored);
}

std::vector<std::pair<std::string, std::string>> FakeShell::events_named(std::string_view name) {
  std::lock_guard lock(mutex);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : events)
    if (e.first == name) out.push_back(e);
  return out;
}

AppHandle FakeShell::handle(std::shared_ptr<AppState> state) {
  if (!state) {
    auto [tx, rx] = audio::AudioChannel::make();
    (void)rx;  // no worker: sends fail, as with a worker that has ended
    state = std::make_shared<AppState>(
        AppState{std::move(tx), std::make_shared<std::atomic<bool>>(false)});
  }
  AppHandle h;
  h.state = std::move(state);
  h.data_dir = data_dir;
  h.stores = stores;
  h.main.is_current = [] { return true; };
  h.main.post = [](std::function<void()> work) { work(); };
  h.events.emit = [this](std::string_view name, std::string payload) {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), std::move(payload));
  };
  h.windows.exists = [this](std::string_view label) {
    std::lock_guard lock(mutex);
    return label == "main" && main_window_exists;
  };
  h.windows.show = [this](std::string_view label) {
    std::lock_guard lock(mutex);
    window_calls.push_back("show:" + std::string(label));
  };
  h.windows.set_focus = [this](std::string_view label) {
    std::lock_guard lock(mutex);
    window_calls.push_back("focus:" + std::string(label));
  };
  h.control.exit = [this](int status) {
    std::lock_guard lock(mutex);
    exit_status = status;
  };
  h.control.restart = [this] {
    std::lock_guard lock(mutex);
    ++restarts;
  };
  h.tray.create = [this](shell::TrayIconSpec spec) -> Status {
    std::lock_guard lock(mutex);
    auto id = spec.id;
    trays.insert_or_assign(id, TrayIcon{std::move(spec), {}});
    return {};
  };
  h.tray.set_icon = [this](std::string_view id, const shell::RgbaImage& image) -> Status {
    std::lock_guard lock(mutex);
    auto it = trays.find(id);
    if (it == trays.end()) return std::unexpected("no tray icon " + std::string(id));
    it->second.spec.icon = image;
    return {};
  };
  h.tray.set_tooltip = [this](std::string_view id, std::string_view tooltip) -> Status {
    std::lock_guard lock(mutex);
    auto it = trays.find(id);
    if (it == trays.end()) return std::unexpected("no tray icon " + std::string(id));
    it->second.spec.tooltip = tooltip;
    it->second.tooltips.emplace_back(tooltip);
    return {};
  };
  h.credentials.read = [this](std::string_view key) -> Result<std::optional<std::string>> {
    std::lock_guard lock(mutex);
    if (credential_error) return std::unexpected(*credential_error);
    auto it = credentials.find(key);
    if (it == credentials.end()) return std::nullopt;
    return it->second;
  };
  h.credentials.write = [this](std::string_view key, std::string_view secret) -> Status {
    std::lock_guard lock(mutex);
    if (credential_error) return std::unexpected(*credential_error);
    credentials.insert_or_assign(std::string(key), std::string(secret));
    return {};
  };
  h.credentials.remove = [this](std::string_view key) -> Status {
    std::lock_guard lock(mutex);
    if (credential_error) return std::unexpected(*credential_error);
    if (auto it = credentials.find(key); it != credentials.end()) credentials.erase(it);
    return {};
  };
  h.opener.open_url = [this](std::string_view url) -> Status {
    std::lock_guard lock(mutex);
    if (opener_error) return std::unexpected(*opener_error);
    opened_urls.emplace_back(url);
    return {};
  };
  h.clipboard.set_text = [this](std::string_view text) -> Status {
    std::lock_guard lock(mutex);
    if (clipboard_error) return std::unexpected(*clipboard_error);
    clipboard = std::string(text);
    return {};
  };
  h.keys.create = [this]() -> Result<shell::KeySynthesizer> {
    std::lock_guard lock(mutex);
    if (synth_error) return std::unexpected(*synth_error);
    auto record = [this](const char* what) {
      return [this, what]() -> Status {
        std::lock_guard inner(mutex);
        key_events.emplace_back(what);
        return {};
      };
    };
    return shell::KeySynthesizer{record("ctrl-down"), record("v"), record("ctrl-up")};
  };
  h.hotkeys.create = []() -> Result<shell::HotkeyService> {
    return std::unexpected("no hotkey service in this test");
  };
  return h;
}

}  // namespace orlune::test
