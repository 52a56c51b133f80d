/*
 * Gives tests a set of in-memory desktop services whose calls turn into records and whose failures
 * are scripted. services() builds new fakes on each call, but those built on Recording hold a
 * reference to the same FakeShell, so what one handle causes is visible through the others and in
 * the FakeShell's own fields. A typical call takes the shared mutex, returns the scripted error if
 * one is set, and otherwise updates the recorded state. Posted work runs at once on the caller,
 * while timed work stays queued until a test calls run_timers_due(). The key-value store is the
 * exception: it is real and lives in a temporary folder deleted with the FakeShell.
 */
#include "support/fake_shell.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <random>

namespace orlune::test {

namespace {

std::filesystem::path make_temp_dir() {
  std::random_device rd;
  // Two random draws make a clash between runs unlikely; create_directories would accept an
  // existing folder without complaint, so uniqueness rests on the name alone.
  auto dir = std::filesystem::temp_directory_path() /
             ("orlune-unit-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Each fake records into the FakeShell it was made for, under its lock; the FakeShell
// outlives every handle a test makes from it.
template <typename Interface>
struct Recording : Interface {
  explicit Recording(FakeShell& recorder) : shell(recorder) {}
  FakeShell& shell;
};

// A UI thread that runs posted work at once, on the caller, and keeps timed work for the test.
struct InlineMainThread final : Recording<shell::MainThread> {
  using Recording::Recording;
  // True on whichever thread asks, which matches post() running its work on the calling thread.
  bool is_current() override { return true; }
  // The mutex is not taken here: the work may call other fakes, and each of them locks this
  // non-recursive mutex itself.
  void post(std::function<void()> work) override { work(); }
  void post_at(BootClock::time_point deadline, std::function<void()> work) override {
    std::lock_guard lock(shell.mutex);
    shell.timers.emplace_back(deadline, std::move(work));
  }
};

struct FakeEvents final : Recording<shell::Events> {
  using Recording::Recording;
  void emit(std::string_view name, nlohmann::ordered_json payload) override {
    std::lock_guard lock(shell.mutex);
    // Compact JSON on one line with non-ASCII text left as it is. The replace handler substitutes
    // invalid UTF-8, where the default handler would throw out of emit().
    shell.events.emplace_back(
        std::string(name),
        payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
};

struct FakeWindows final : Recording<shell::Windows> {
  using Recording::Recording;
  bool exists(std::string_view label) override {
    std::lock_guard lock(shell.mutex);
    // Only "main" can exist; a query for another label is false whatever main_window_exists says.
    return label == "main" && shell.main_window_exists;
  }
  void show(std::string_view label) override {
    std::lock_guard lock(shell.mutex);
    shell.window_calls.push_back("show:" + std::string(label));
  }
  void set_focus(std::string_view label) override {
    std::lock_guard lock(shell.mutex);
    shell.window_calls.push_back("focus:" + std::string(label));
  }
};

struct FakeControl final : Recording<shell::AppControl> {
  using Recording::Recording;
  // Records the status and returns, so the test process lives on and code after the call still
  // runs. A second call overwrites the first status.
  void exit(int status) override {
    std::lock_guard lock(shell.mutex);
    shell.exit_status = status;
  }
  void restart() override {
    std::lock_guard lock(shell.mutex);
    ++shell.restarts;
  }
};

struct FakeTray final : Recording<shell::TrayHost> {
  using Recording::Recording;
  Status create(shell::TrayIconSpec spec) override {
    std::lock_guard lock(shell.mutex);
    // The id is copied first because the spec is moved from in the next statement, and the key
    // must not refer into a moved-from object.
    auto id = spec.id;
    // Creating an icon under an existing id replaces it and starts its tooltip history empty; the
    // tooltip given in the spec is not part of that history.
    shell.trays.insert_or_assign(id, FakeShell::TrayIcon{std::move(spec), {}});
    return {};
  }
  Status set_icon(std::string_view id, const shell::RgbaImage& image) override {
    std::lock_guard lock(shell.mutex);
    auto it = shell.trays.find(id);
    if (it == shell.trays.end()) return std::unexpected("no tray icon " + std::string(id));
    it->second.spec.icon = image;
    return {};
  }
  Status set_tooltip(std::string_view id, std::string_view tooltip) override {
    std::lock_guard lock(shell.mutex);
    auto it = shell.trays.find(id);
    if (it == shell.trays.end()) return std::unexpected("no tray icon " + std::string(id));
    // The spec holds the current tooltip and the list holds the sequence, so setting "a" and then
    // "b" leaves "b" in the spec and both in the list.
    it->second.spec.tooltip = tooltip;
    it->second.tooltips.emplace_back(tooltip);
    return {};
  }
  // Changes the first menu item with that id and stops. An unknown icon and an unknown item give
  // different error texts.
  Status set_menu_item_visible(std::string_view id, std::string_view item_id,
                               bool visible) override {
    std::lock_guard lock(shell.mutex);
    auto it = shell.trays.find(id);
    if (it == shell.trays.end()) return std::unexpected("no tray icon " + std::string(id));
    for (auto& item : it->second.spec.menu)
      if (item.id == item_id) {
        item.visible = visible;
        return {};
      }
    return std::unexpected("no tray menu item " + std::string(item_id));
  }
};

struct FakeCredentials final : Recording<shell::CredentialStore> {
  using Recording::Recording;
  // Has three outcomes: the scripted error, success with no value for an unknown key, and success
  // with the stored secret.
  Result<std::optional<std::string>> read(std::string_view key) override {
    std::lock_guard lock(shell.mutex);
    if (shell.credential_error) return std::unexpected(*shell.credential_error);
    auto it = shell.credentials.find(key);
    if (it == shell.credentials.end()) return std::nullopt;
    return it->second;
  }
  Status write(std::string_view key, std::string_view secret) override {
    std::lock_guard lock(shell.mutex);
    if (shell.credential_error) return std::unexpected(*shell.credential_error);
    shell.credentials.insert_or_assign(std::string(key), std::string(secret));
    return {};
  }
  // Removing a key that is not there succeeds, so only a scripted error makes this fail.
  Status remove(std::string_view key) override {
    std::lock_guard lock(shell.mutex);
    if (shell.credential_error) return std::unexpected(*shell.credential_error);
    if (auto it = shell.credentials.find(key); it != shell.credentials.end())
      shell.credentials.erase(it);
    return {};
  }
};

struct FakeOpener final : Recording<shell::Opener> {
  using Recording::Recording;
  Status open_url(std::string_view url) override {
    std::lock_guard lock(shell.mutex);
    if (shell.opener_error) return std::unexpected(*shell.opener_error);
    shell.opened_urls.emplace_back(url);
    return {};
  }
};

struct FakeClipboardLoan final : Recording<shell::ClipboardLoan> {
  using Recording::Recording;
  // Adds a note to the key events, which shows where the call fell among the keystrokes. The
  // recorded clipboard text is left as lent.
  void paste_sent(std::chrono::milliseconds limit) override {
    std::lock_guard lock(shell.mutex);
    shell.key_events.push_back("clipboard back after a read within " +
                               std::to_string(limit.count()) + "ms");
  }
};

struct FakeClipboard final : Recording<shell::Clipboard> {
  using Recording::Recording;
  Status set_text(std::string_view text) override {
    std::lock_guard lock(shell.mutex);
    if (shell.clipboard_error) return std::unexpected(*shell.clipboard_error);
    shell.clipboard = std::string(text);
    return {};
  }
  // Both errors are checked before anything changes, so a refused loan leaves the clipboard and
  // the key events as they were. With only lend_error set, set_text() still works, which lets a
  // test fail the loan alone.
  Result<std::unique_ptr<shell::ClipboardLoan>> lend_text(std::string_view text) override {
    std::lock_guard lock(shell.mutex);
    if (shell.lend_error) return std::unexpected(*shell.lend_error);
    if (shell.clipboard_error) return std::unexpected(*shell.clipboard_error);
    shell.clipboard = std::string(text);
    shell.key_events.push_back("clipboard lent");
    return std::make_unique<FakeClipboardLoan>(shell);
  }
};

struct FakeSynthesizer final : Recording<shell::KeySynthesizer> {
  using Recording::Recording;
  // Takes the lock itself, so callers must not hold it. The event is logged before key_error is
  // checked, so a failed press still shows which step was attempted.
  Status record(std::string what) {
    std::lock_guard lock(shell.mutex);
    shell.key_events.push_back(std::move(what));
    if (shell.key_error) return std::unexpected(*shell.key_error);
    return {};
  }
  static const char* name(shell::PasteModifier modifier) {
    return modifier == shell::PasteModifier::Control ? "ctrl" : "shift";
  }
  shell::FocusedWindow focused_window() override {
    std::lock_guard lock(shell.mutex);
    return shell.focused_window;
  }
  Status let_go_of_modifiers(std::uint32_t hotkey_modifiers,
                             std::chrono::milliseconds limit) override {
    return record("let go " + std::to_string(hotkey_modifiers) + " within " +
                  std::to_string(limit.count()) + "ms");
  }
  Status press(shell::PasteModifier modifier) override {
    return record(std::string(name(modifier)) + "-down");
  }
  Status click(shell::PasteKey key) override {
    return record(key == shell::PasteKey::V ? "v" : "insert");
  }
  Status release(shell::PasteModifier modifier) override {
    return record(std::string(name(modifier)) + "-up");
  }
};

struct FakeKeys final : Recording<shell::KeySynthesizerFactory> {
  using Recording::Recording;
  Result<std::unique_ptr<shell::KeySynthesizer>> create() override {
    std::lock_guard lock(shell.mutex);
    // synth_error stops a synthesizer from being made at all, whereas key_error lets it be made
    // and fails its individual events.
    if (shell.synth_error) return std::unexpected(*shell.synth_error);
    return std::make_unique<FakeSynthesizer>(shell);
  }
  bool failure_is_refusal() const override {
    std::lock_guard lock(shell.mutex);
    return shell.synth_failure_is_refusal;
  }
};

struct FakeDesktopShortcuts final : Recording<shell::DesktopShortcuts> {
  using Recording::Recording;
  bool gnome() const override {
    std::lock_guard lock(shell.mutex);
    return shell.gnome;
  }
  std::string program() const override {
    std::lock_guard lock(shell.mutex);
    return shell.program;
  }
  // Replaces the whole recorded list, so adding the same shortcuts twice leaves no duplicates. The
  // error check comes before the clearing, so a failed call keeps the earlier list.
  Status add_custom_shortcuts(std::span<const shell::CustomShortcut> shortcuts) override {
    std::lock_guard lock(shell.mutex);
    if (shell.custom_shortcuts_error) return std::unexpected(*shell.custom_shortcuts_error);
    shell.custom_shortcuts.clear();
    // Numbers are written in decimal: id "rec", name "Record", command "run", keysym 0x20 and
    // modifiers 4 become "rec|Record|run|32|4".
    for (const auto& s : shortcuts)
      shell.custom_shortcuts.push_back(std::string(s.id) + "|" + std::string(s.name) + "|" +
                                       s.command + "|" + std::to_string(s.hotkey.keysym) + "|" +
                                       std::to_string(s.hotkey.modifiers));
    return {};
  }
  Status remove_custom_shortcuts() override {
    std::lock_guard lock(shell.mutex);
    if (shell.custom_shortcuts_error) return std::unexpected(*shell.custom_shortcuts_error);
    shell.custom_shortcuts.clear();
    return {};
  }
};

// Has nothing to record, so it does not derive from Recording and is made without a FakeShell.
// Code under test always meets a failed hotkey service unless the test swaps in its own.
struct NoHotkeys final : shell::HotkeyServiceFactory {
  Result<std::unique_ptr<shell::HotkeyService>> create() override {
    return std::unexpected("no hotkey service in this test");
  }
};

template <typename Fake>
Ref<Fake> fake_for(FakeShell& shell) {
  return make_ref<Fake>(shell);
}

}  // namespace

// The registry is built from data_dir, which works because data_dir is declared before stores and
// is therefore initialised first.
FakeShell::FakeShell() : data_dir(make_temp_dir()), stores(kv::make_registry(data_dir)) {}

FakeShell::~FakeShell() {
  std::error_code ignored;
  // The overload taking an error code reports a failed deletion through it instead of throwing,
  // since an exception leaving a destructor would end the process.
  std::filesystem::remove_all(data_dir, ignored);
}

// Returns copies in the order emitted, so the caller can inspect them without the lock while other
// threads go on emitting.
std::vector<std::pair<std::string, std::string>> FakeShell::events_named(std::string_view name) {
  std::lock_guard lock(mutex);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : events)
    if (e.first == name) out.push_back(e);
  return out;
}

void FakeShell::run_timers_due(BootClock::time_point now) {
  std::vector<std::pair<BootClock::time_point, std::function<void()>>> due;
  {
    std::lock_guard lock(mutex);
    // Moves the timers still waiting to the front and the due ones to the back, each group in
    // posted order. With deadlines 5, 20 and 3 and now at 10, 20 stays queued while 5 and 3 are
    // taken out, then sorted to run as 3, 5.
    auto waiting = std::stable_partition(timers.begin(), timers.end(),
                                         [&](const auto& timer) { return timer.first > now; });
    std::move(waiting, timers.end(), std::back_inserter(due));
    timers.erase(waiting, timers.end());
  }
  // A stable sort keeps work with equal deadlines in the order it was posted.
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Timed work posted from here joins the queue and waits for the next call, even if its deadline
  // has already passed.
  for (auto& timer : due) timer.second();  // unlocked: the work may post more
}

shell::Services FakeShell::services() {
  return shell::Services{
      .main = fake_for<InlineMainThread>(*this),
      .events = fake_for<FakeEvents>(*this),
      .windows = fake_for<FakeWindows>(*this),
      .control = fake_for<FakeControl>(*this),
      .tray = fake_for<FakeTray>(*this),
      .credentials = fake_for<FakeCredentials>(*this),
      .opener = fake_for<FakeOpener>(*this),
      .clipboard = fake_for<FakeClipboard>(*this),
      .keys = fake_for<FakeKeys>(*this),
      .hotkeys = make_ref<NoHotkeys>(),
      .desktop_shortcuts = fake_for<FakeDesktopShortcuts>(*this),
      .stores = stores,
      .data_dir = data_dir,
  };
}

// Two calls with a null state get separate application states but still record into this one
// FakeShell.
app::AppHandle FakeShell::handle(std::shared_ptr<app::AppState> state) {
  if (!state) {
    auto [tx, rx] = audio::AudioChannel::make();
    (void)rx;  // no worker: sends fail, as with a worker that has ended
    state = std::make_shared<app::AppState>(
        app::AppState{std::move(tx), std::make_shared<std::atomic<bool>>(false)});
  }
  return app::AppHandle{services(), std::move(state)};
}

}  // namespace orlune::test
