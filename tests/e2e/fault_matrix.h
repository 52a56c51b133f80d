#pragma once
// The fault matrix's fixture: the real program driven through its real page by
// WebKitWebDriver, a fake service of the test's own, the virtual microphone, and a table row
// type. Shared by the matrix's test files, which differ in the services the harness starts.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/eventually.h"
#include "support/fake_service.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/program.h"
#include "support/speech_mic.h"
#include "support/webdriver.h"
#include "support/windows.h"
#include "support/xkeys.h"

namespace orlune::test {

namespace fs = std::filesystem;
using nlohmann::json;
using orlune::testing::Microphone;
using orlune::testing::WebDriver;

constexpr const char* kToken = "matrix-token";
constexpr const char* kText = "văn bản thử";

inline std::string stored_token() {
  return command_output("secret-tool lookup application app.orlune.desktop key session_token");
}

inline void store_token(const std::string& token) {
  run_command("printf '%s' " + shell_quoted(token) +
              " | secret-tool store --label=Orlune application app.orlune.desktop key "
              "session_token");
}

inline bool app_on_bus() {
  return command_output(
             "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
             "--method org.freedesktop.DBus.NameHasOwner app.orlune.desktop") == "(true,)";
}

// A loopback port nobody listens on.
inline int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// What a later launch does with its arguments, for a link too long for a command line
// (Linux takes at most 128 KiB per argument): the running instance's command-line call.
inline Status hand_over(const std::string& link) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  const char* args[] = {"orlune", link.c_str(), nullptr};
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "app.orlune.desktop", "/app/orlune/desktop", "org.gtk.Application", "CommandLine",
      g_variant_new("(o^aay@a{sv})", "/org/gtk/Application/CommandLine", args,
                    g_variant_builder_end(&platform)),
      G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  g_variant_unref(reply);
  return {};
}

// The status events the page hears, kept in the page for the test to read.
constexpr const char* kListen = R"JS(
if (window.__faults) return true;
const b = window.__ORLUNE__;
window.__faults = { statuses: [] };
const earlier = b.__event;
b.__event = (name, payload) => {
  if (name === "status") window.__faults.statuses.push(payload.message);
  if (earlier) earlier.call(b, name, payload);
};
return b.plugin("event.listen", { event: "status" }).then(() => true, (e) => String(e));
)JS";

// Runs one command through the page's bridge: ["ok", value] or ["err", text].
constexpr const char* kInvoke = R"JS(
return window.__ORLUNE__.invoke(arguments[0], arguments[1])
  .then((v) => ["ok", v], (e) => ["err", String(e)]);
)JS";

// Public: the rows of the tables act on it.
class FaultMatrix : public ::testing::Test {
 public:
  fs::path root = test_root();
  fs::path data_dir = fs::path(harness_env("XDG_DATA_HOME")) / "app.orlune.desktop";
  fs::path settings_file = data_dir / "settings.json";
  std::string fifo = harness_env("ORLUNE_TEST_MIC_FIFO");
  FakeService service;
  std::unique_ptr<Microphone> mic;
  std::unique_ptr<WebDriver> driver;
  fs::path driver_log = root / "webdriver.log";

  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    service.set_transcribe_text(kText);
    service.require_token(kToken);
    store_token(kToken);
    fs::create_directories(data_dir);
    mic = std::make_unique<Microphone>(fifo);
  }

  void TearDown() override { stop(); }

  json healthy_settings() const {
    return {{"hotkey", "F9"},     {"cancelHotkey", "F8"},        {"language", "auto"},
            {"autoPaste", false}, {"apiBaseUrl", service.url()}, {"initialPrompt", ""}};
  }

  // Starts the program with `settings_text` as its settings file, driven by a fresh driver.
  ::testing::AssertionResult launch(const std::string& settings_text) {
    stop();
    write_file(settings_file, settings_text);
    auto started = WebDriver::start(driver_log);
    if (!started) return ::testing::AssertionFailure() << started.error();
    driver = std::move(*started);
    if (auto session = driver->open_session(program_path().string()); !session)
      return ::testing::AssertionFailure() << session.error() << err();
    if (!driver->find("//button", kHangLimit))
      return ::testing::AssertionFailure() << "no page" << err();
    auto listening = driver->execute(kListen);
    if (!listening || *listening != true)
      return ::testing::AssertionFailure() << (listening ? listening->dump() : listening.error());
    return ::testing::AssertionSuccess();
  }

  // Ends the program as the user does, by closing its window (the driver's session end
  // alone leaves it running), so its hotkeys and bus name are free for the next launch.
  void stop() {
    if (!driver) return;
    if (auto window = visible_window("Orlune"); !window.empty()) request_close(window);
    EXPECT_TRUE(eventually([] { return !app_on_bus(); })) << "the program did not end";
    (void)driver->close_session();
    driver.reset();
  }

  // The program's standard error (the driver's log holds it).
  std::string err() const { return read_file_if_present(driver_log).value_or(""); }

  json invoke(const std::string& command, json args = json::object()) {
    auto reply = driver->execute(kInvoke, json::array({command, args}));
    return reply ? *reply : json({"err", "driver: " + reply.error()});
  }

  std::vector<std::string> statuses() {
    auto all = driver->execute("return window.__faults.statuses;");
    return all && all->is_array() ? all->get<std::vector<std::string>>()
                                  : std::vector<std::string>{};
  }

  // The newest status once it is no longer one of the run's own steps.
  std::string settled_status(std::size_t after) {
    std::string last;
    eventually([&] {
      auto all = statuses();
      if (all.size() <= after) return false;
      last = all.back();
      return last != "Transcribing…" && !last.starts_with("Recording…");
    });
    return last;
  }

  bool recording() { return invoke("is_recording") == json({"ok", true}); }

  // A dictation as the record button makes it: start, a moment of sound, stop. Returns the
  // status the user is left with.
  std::string dictate() {
    std::size_t before = statuses().size();
    invoke("start_recording");
    if (!eventually([&] { return recording(); })) return "never recorded: " + err();
    invoke("stop_and_transcribe");
    return settled_status(before);
  }

  ::testing::AssertionResult takes_the_next_dictation() {
    if (!app_on_bus()) return ::testing::AssertionFailure() << "the program ended" << err();
    auto shown = dictate();
    if (shown != std::string("Copied: ") + kText)
      return ::testing::AssertionFailure() << "the next dictation showed: " << shown;
    return ::testing::AssertionSuccess();
  }

  void use(json settings) {
    auto saved = invoke("set_settings", {{"settings", settings}});
    ASSERT_EQ(saved, json({"ok", nullptr}));
  }

  // Unloads the virtual microphone (and the sink whose monitor would stand in for it).
  void unplug_microphone() {
    mic.reset();  // a writer into a FIFO nobody reads would only fail
    run_command("pactl unload-module module-pipe-source");
    run_command("pactl unload-module module-null-sink");
  }
  void plug_microphone() {
    run_command("pactl load-module module-null-sink sink_name=vsink >/dev/null");
    run_command("pactl load-module module-pipe-source source_name=mic file=" + shell_quoted(fifo) +
                " format=s16le rate=16000 channels=1 >/dev/null");
    run_command("pactl set-default-source mic");
    mic = std::make_unique<Microphone>(fifo);
  }

  bool prompt_shown() {
    auto shown = driver->execute("return !!document.querySelector('[role=alertdialog]');");
    return shown && *shown == true;
  }
};

// One fault: puts it in place, does what the user would, and says what the user saw.
struct Fault {
  std::string name;
  std::function<std::string(FaultMatrix&)> run;  // what the user is shown
  std::string shows;                             // a regular expression for it
  std::function<void(FaultMatrix&)> restore = [](FaultMatrix&) {};
};

}  // namespace orlune::test
