// services: xvfb wm bus pulse keyring
// The fault matrix over the real program, driven through its real page by WebKitWebDriver: one
// row per fault, each checking what the user is shown, that the program keeps running and
// takes the next dictation, and that neither the settings file nor the session token is lost.
// The service faults use a fake service of the test's own (switched through set_settings, as
// the settings view does), so one launch serves every row that needs no fresh start.
// Headers that never come and a body that stalls are in tests/integration/api_client_test.cpp
// (ServiceClient.EachPhaseHasItsOwnTimeLimit), where the client's limits can be shortened.
#include <gio/gio.h>
#include <gtest/gtest.h>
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
#include "support/xkeys.h"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orlune::testing::Microphone;
using orlune::testing::WebDriver;

constexpr const char* kToken = "matrix-token";
constexpr const char* kText = "văn bản thử";

std::string stored_token() {
  return command_output("secret-tool lookup application app.orlune.desktop key session_token");
}

void store_token(const std::string& token) {
  run_command("printf '%s' " + shell_quoted(token) +
              " | secret-tool store --label=Orlune application app.orlune.desktop key "
              "session_token");
}

bool app_on_bus() {
  return command_output(
             "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
             "--method org.freedesktop.DBus.NameHasOwner app.orlune.desktop") == "(true,)";
}

// A loopback port nobody listens on.
int closed_port() {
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
Status hand_over(const std::string& link) {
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
const done = arguments[arguments.length - 1];
if (window.__faults) return done(true);
const b = window.__ORLUNE__;
window.__faults = { statuses: [] };
const earlier = b.__event;
b.__event = (name, payload) => {
  if (name === "status") window.__faults.statuses.push(payload.message);
  if (earlier) earlier.call(b, name, payload);
};
b.plugin("event.listen", { event: "status" }).then(() => done(true), (e) => done(String(e)));
)JS";

// Runs one command through the page's bridge: ["ok", value] or ["err", text].
constexpr const char* kInvoke = R"JS(
const done = arguments[arguments.length - 1];
window.__ORLUNE__.invoke(arguments[0], arguments[1])
  .then((v) => done(["ok", v]), (e) => done(["err", String(e)]));
)JS";

class FaultMatrix : public ::testing::Test {
 protected:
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
    return {{"hotkey", "F9"},           {"cancelHotkey", "F8"},
            {"language", "auto"},       {"autoPaste", false},
            {"apiBaseUrl", service.url()}, {"initialPrompt", ""}};
  }

  // Starts the program with `settings_text` as its settings file, driven by a fresh driver.
  testing::AssertionResult launch(const std::string& settings_text) {
    stop();
    write_file(settings_file, settings_text);
    auto started = WebDriver::start(driver_log);
    if (!started) return testing::AssertionFailure() << started.error();
    driver = std::move(*started);
    if (auto session = driver->open_session(program_path().string()); !session)
      return testing::AssertionFailure() << session.error() << err();
    if (!driver->find("//button", kHangLimit))
      return testing::AssertionFailure() << "no page" << err();
    auto listening = driver->execute_async(kListen);
    if (!listening || *listening != true)
      return testing::AssertionFailure() << (listening ? listening->dump() : listening.error());
    return testing::AssertionSuccess();
  }

  void stop() {
    if (!driver) return;
    (void)driver->close_session();
    driver.reset();
    eventually([] { return !app_on_bus(); });
  }

  // The program's standard error (the driver's log holds it).
  std::string err() const { return read_file_if_present(driver_log).value_or(""); }

  json invoke(const std::string& command, json args = json::object()) {
    auto reply = driver->execute_async(kInvoke, json::array({command, args}));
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
    std::size_t chunks_before = statuses().size();
    (void)chunks_before;
    invoke("stop_and_transcribe");
    return settled_status(before);
  }

  testing::AssertionResult takes_the_next_dictation() {
    if (!app_on_bus()) return testing::AssertionFailure() << "the program ended" << err();
    auto shown = dictate();
    if (shown != std::string("Copied: ") + kText)
      return testing::AssertionFailure() << "the next dictation showed: " << shown;
    return testing::AssertionSuccess();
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
    run_command("pactl load-module module-pipe-source source_name=mic file=" +
                shell_quoted(fifo) + " format=s16le rate=16000 channels=1 >/dev/null");
    run_command("pactl set-default-source mic");
    mic = std::make_unique<Microphone>(fifo);
  }

  bool prompt_shown() { return driver->find("//*[@role='alertdialog']").has_value(); }
};

// One fault: puts it in place, does what the user would, and says what the user saw.
struct Fault {
  std::string name;
  std::function<std::string(FaultMatrix&)> run;  // what the user is shown
  std::string shows;                             // a regular expression for it
  std::function<void(FaultMatrix&)> restore = [](FaultMatrix&) {};
};

TEST_F(FaultMatrix, EachFaultIsReportedAndNothingIsLost) {
  ASSERT_TRUE(launch(healthy_settings().dump()));
  ASSERT_TRUE(takes_the_next_dictation());
  const std::string settings_on_disk = read_file(settings_file);

  auto tls_dir = root / "tls";
  fs::create_directories(tls_dir);
  ASSERT_EQ(run_command("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                        "-nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                        "-keyout " +
                        shell_quoted((tls_dir / "key.pem").string()) + " -out " +
                        shell_quoted((tls_dir / "cert.pem").string()) + " 2>/dev/null")
                .status,
            0);
  FakeService untrusted({.cert_file = tls_dir / "cert.pem", .key_file = tls_dir / "key.pem"});

  auto with_base = [](std::string base) {
    return [base](FaultMatrix& m) {
      json settings = m.healthy_settings();
      settings["apiBaseUrl"] = base;
      m.use(settings);
      return m.dictate();
    };
  };
  auto scripted = [](FakeReply reply) {
    return [reply](FaultMatrix& m) {
      m.service.script("/v1/transcribe", reply);
      return m.dictate();
    };
  };
  auto healthy = [](FaultMatrix& m) {
    m.use(m.healthy_settings());
    m.service.clear_scripts();
  };
  // An unrequested link: the window asks, the user declines, the token stays.
  auto declined_link = [](std::function<Status()> deliver) {
    return [deliver](FaultMatrix& m) -> std::string {
      auto delivered = deliver();
      if (!delivered) return "not delivered: " + delivered.error();
      if (!m.prompt_shown()) return "no prompt";
      auto text = m.driver->execute("return document.querySelector('[role=alertdialog] h2').textContent;");
      if (!m.driver->click_on("//*[@role='alertdialog']//button[normalize-space(.)='Bỏ qua']"))
        return "no way to decline";
      eventually([&] { return !m.prompt_shown(); });
      return text && text->is_string() ? text->get<std::string>() : "";
    };
  };
  const std::string huge_link = "orlune://auth?token=" + std::string(1 << 20, 'a') + "&x=1";

  const Fault faults[] = {
      {"service down (connection refused)",
       with_base("http://127.0.0.1:" + std::to_string(closed_port())),
       "Error: Failed to connect to 127\\.0\\.0\\.1 port \\d+.*", healthy},
      {"500 with a body", scripted({.status = 500, .body = R"({"error":"overloaded"})"}),
       R"(Error: api error 500: \{"error":"overloaded"\})", healthy},
      {"garbage 200 body",
       scripted({.status = 200, .body = "<html>busy</html>", .content_type = "text/html"}),
       "Error: bad transcribe response: .* — body: <html>busy</html>", healthy},
      {"TLS certificate not trusted", with_base(untrusted.url()), "Error: .*certificate.*",
       healthy},
      {"not signed in",
       [](FaultMatrix& m) {
         run_command("secret-tool clear application app.orlune.desktop key session_token");
         return m.dictate();
       },
       "Sign in first", [](FaultMatrix&) { store_token(kToken); }},
      {"token with CR/LF in the keyring",
       [](FaultMatrix& m) {
         store_token("matrix\r\nX-Injected: 1");
         return m.dictate();
       },
       "Error: the session token contains a control character and cannot be sent",
       [](FaultMatrix&) { store_token(kToken); }},
      {"no microphone (no default source)",
       [](FaultMatrix& m) {
         m.unplug_microphone();
         std::size_t before = m.statuses().size();
         m.invoke("start_recording");
         eventually([&] { return m.err().find("mic start error: ") != std::string::npos; });
         m.invoke("stop_and_transcribe");
         return m.settled_status(before);
       },
       "Microphone error: no default input device",
       [](FaultMatrix& m) { m.plug_microphone(); }},
      {"microphone removed during a recording",
       [](FaultMatrix& m) {
         std::size_t before = m.statuses().size();
         m.invoke("start_recording");
         if (!eventually([&] { return m.recording(); })) return std::string("never recorded");
         m.unplug_microphone();
         m.invoke("stop_and_transcribe");
         return m.settled_status(before);
       },
       "(Copied: .*|Microphone error: .*)", [](FaultMatrix& m) { m.plug_microphone(); }},
      {"read-only data folder",
       [](FaultMatrix& m) -> std::string {
         bool root_user = geteuid() == 0;
         run_command((root_user ? "chattr +i " : "chmod 0555 ") + shell_quoted(m.data_dir.string()));
         json changed = m.healthy_settings();
         changed["initialPrompt"] = "kept in memory";
         auto saved = m.invoke("set_settings", {{"settings", changed}});
         auto now = m.invoke("get_settings");
         if (now[1].value("initialPrompt", "") != "kept in memory") return "change lost";
         return saved[0] == "err" ? saved[1].get<std::string>() : "saved";
       },
       "Permission denied.*|.*[Pp]ermission.*|.*not permitted.*",
       [](FaultMatrix& m) {
         run_command("chattr -i " + shell_quoted(m.data_dir.string()) + " 2>/dev/null; chmod 0755 " +
                     shell_quoted(m.data_dir.string()));
         m.use(m.healthy_settings());
       }},
      {"deep link with a 1 MB query",
       declined_link([&] { return hand_over(huge_link); }), "Đăng nhập bằng liên kết này\\?"},
      {"deep link with invalid UTF-8 and NUL escapes", declined_link([] {
         Program later({.args = {"orlune://auth?token=%FF%00%C0%80x%00&error=%FE"}});
         auto status = later.wait_exit();
         return status == 0 ? Status{} : std::unexpected("the later launch: " + later.err());
       }),
       "Đăng nhập bằng liên kết này\\?"},
  };

  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    const std::string shown = fault.run(*this);
    std::cout << "[fault] " << fault.name << " -> " << shown << "\n";
    EXPECT_TRUE(std::regex_match(shown, std::regex(fault.shows))) << shown;
    fault.restore(*this);
    EXPECT_TRUE(takes_the_next_dictation());
    EXPECT_EQ(stored_token(), kToken) << "the token is kept";
    EXPECT_EQ(read_file(settings_file), settings_on_disk) << "the settings file is kept";
  }
  EXPECT_TRUE(untrusted.requests().empty()) << "nothing reached a service it could not trust";
  for (const auto& request : service.requests())
    EXPECT_EQ(request.header("X-Injected"), std::nullopt) << "a header smuggled in by the token";
}

// Faults that need a fresh start: a damaged settings file, one with wrong types, a record
// hotkey another program holds.
TEST_F(FaultMatrix, FaultsAtStartUpLeaveDefaultsAndKeepWhatTheUserWrote) {
  struct StartFault {
    std::string name;
    std::string settings_text;
    bool hotkey_taken;
    std::string stderr_line;  // what the program wrote on standard error, "" for nothing
  };
  const std::string base = service.url();
  const StartFault faults[] = {
      {"corrupt settings.json", R"({"apiBaseUrl": ")" + base + R"(", "hotkey": )", false, ""},
      {"settings.json with wrong types",
       json{{"apiBaseUrl", base}, {"hotkey", 9}, {"autoPaste", "yes"}, {"language", nullptr}}
           .dump(),
       false, ""},
      {"a taken hotkey", healthy_settings().dump(), true,
       "failed to register record hotkey F9: the key combination is already taken by another "
       "program\n"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    KeyHolder holder;
    if (fault.hotkey_taken) ASSERT_TRUE(holder.grab(0xffc6));  // F9
    fs::remove(data_dir / "settings.json.corrupt");
    ASSERT_TRUE(launch(fault.settings_text));
    auto settings = invoke("get_settings");
    ASSERT_EQ(settings[0], "ok") << settings;
    std::cout << "[fault] " << fault.name << " -> " << settings[1].dump() << "\n";
    EXPECT_EQ(settings[1]["hotkey"], "F9");
    EXPECT_EQ(settings[1]["autoPaste"], true);
    EXPECT_EQ(settings[1]["language"], "auto");
    bool damaged = fault.name.starts_with("corrupt");
    // The damaged file is copied aside before anything replaces it.
    EXPECT_EQ(read_file_if_present(data_dir / "settings.json.corrupt"),
              damaged ? std::optional(fault.settings_text) : std::nullopt);
    use(healthy_settings());
    if (damaged)
      EXPECT_EQ(read_file(data_dir / "settings.json.corrupt"), fault.settings_text);
    EXPECT_TRUE(takes_the_next_dictation());
    EXPECT_EQ(stored_token(), kToken);
    if (!fault.stderr_line.empty())
      EXPECT_NE(err().find(fault.stderr_line), std::string::npos) << err();
  }
}

}  // namespace
}  // namespace orlune::test
