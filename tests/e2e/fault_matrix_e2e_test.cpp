// services: xvfb wm bus pulse keyring
// The fault matrix over the real program, driven through its real page by WebKitWebDriver: one
// row per fault, each checking what the user is shown, that the program keeps running and
// takes the next dictation, and that neither the settings file nor the session token is lost.
// The service faults use a fake service of the test's own (switched through set_settings, as
// the settings view does), so one launch serves every row that needs no fresh start.
// Headers that never come and a body that stalls are in tests/integration/api_client_test.cpp
// (ServiceClient.EachPhaseHasItsOwnTimeLimit), where the client's limits can be shortened.
#include "fault_matrix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <string>

#include "support/command.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/program.h"
#include "support/xkeys.h"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST_F(FaultMatrix, EachFaultIsReportedAndNothingIsLost) {
  ASSERT_TRUE(launch(healthy_settings().dump()));
  use(healthy_settings());  // the file as the program writes it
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
  FakeService untrusted({.cert_file = tls_dir / "cert.pem",
                         .key_file = tls_dir / "key.pem",
                         .keep_requests = true,
                         .on_request = {}});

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
      if (!eventually([&] { return m.prompt_shown(); })) return "no prompt";
      auto text =
          m.driver->execute("return document.querySelector('[role=alertdialog] h2').textContent;");
      if (!m.driver->click_on("//*[@role='alertdialog']//button[normalize-space(.)='Bỏ qua']"))
        return "no way to decline";
      eventually([&] { return !m.prompt_shown(); });
      return text && text->is_string() ? text->get<std::string>() : "";
    };
  };
  const std::string huge_link = "orlune://auth?token=" + std::string(1 << 20, 'a') + "&x=1";

  const Fault faults[] = {
      // The harness starts no StatusNotifierWatcher: the program runs without its icon.
      {"no tray host",
       [](FaultMatrix& m) {
         if (command_output("gdbus call --session --dest org.freedesktop.DBus --object-path "
                            "/org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner "
                            "org.kde.StatusNotifierWatcher") != "(false,)")
           return std::string("a tray host is on the bus");
         return m.dictate();
       },
       std::string("Copied: ") + kText},
      {"service down (connection refused)",
       with_base("http://127.0.0.1:" + std::to_string(closed_port())),
       "Error: Failed to connect to 127\\.0\\.0\\.1 port \\d+.*", healthy},
      {"500 with a body", scripted(canned_reply(500, R"({"error":"overloaded"})")),
       R"(Error: api error 500: \{"error":"overloaded"\})", healthy},
      {"garbage 200 body", scripted(canned_reply(200, "<html>busy</html>", "text/html")),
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
       "Microphone error: no default input device", [](FaultMatrix& m) { m.plug_microphone(); }},
      {"microphone removed during a recording",
       [](FaultMatrix& m) {
         std::size_t before = m.statuses().size();
         m.invoke("start_recording");
         if (!eventually([&] { return m.recording(); })) return std::string("never recorded");
         m.unplug_microphone();
         m.invoke("stop_and_transcribe");
         return m.settled_status(before);
       },
       // What was recorded until then is kept and sent.
       std::string("Copied: ") + kText, [](FaultMatrix& m) { m.plug_microphone(); }},
      {"read-only data folder",
       [](FaultMatrix& m) -> std::string {
         bool root_user = geteuid() == 0;
         run_command((root_user ? "chattr +i " : "chmod 0555 ") +
                     shell_quoted(m.data_dir.string()));
         json changed = m.healthy_settings();
         changed["initialPrompt"] = "kept in memory";
         auto saved = m.invoke("set_settings", {{"settings", changed}});
         auto now = m.invoke("get_settings");
         if (now[1].value("initialPrompt", "") != "kept in memory") return "change lost";
         return saved[0] == "err" ? saved[1].get<std::string>() : "saved";
       },
       ".*/app\\.orlune\\.desktop/settings\\.json: (Operation not permitted|Permission denied)",
       [](FaultMatrix& m) {
         run_command("chattr -i " + shell_quoted(m.data_dir.string()) +
                     " 2>/dev/null; chmod 0755 " + shell_quoted(m.data_dir.string()));
         m.use(m.healthy_settings());
       }},
      {"deep link with a 1 MB query", declined_link([&] { return hand_over(huge_link); }),
       "Đăng nhập bằng liên kết này\\?"},
      {"deep link with invalid UTF-8 and NUL escapes", declined_link([] {
         Program later({.args = {"orlune://auth?token=%FF%00%C0%80x%00&error=%FE"}});
         if (later.wait_exit() == 0) return Status{};
         return Status(std::unexpected("the later launch: " + later.err()));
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
    stop();  // the last launch holds F9 itself
    if (fault.hotkey_taken) {
      ASSERT_TRUE(holder.grab(0xffc6));  // F9
    }
    fs::remove(data_dir / "settings.json.corrupt");
    ASSERT_TRUE(launch(fault.settings_text));
    auto settings = invoke("get_settings");
    ASSERT_EQ(settings[0], "ok") << settings;
    std::cout << "[fault] " << fault.name << " -> " << settings[1].dump() << "\n";
    // What the file could not say comes from the defaults.
    EXPECT_EQ(settings[1]["hotkey"], "F9");
    EXPECT_EQ(settings[1]["autoPaste"], !fault.hotkey_taken);
    EXPECT_EQ(settings[1]["language"], "auto");
    bool damaged = fault.name.starts_with("corrupt");
    // The damaged file is copied aside before anything replaces it.
    EXPECT_EQ(read_file_if_present(data_dir / "settings.json.corrupt"),
              damaged ? std::optional(fault.settings_text) : std::nullopt);
    use(healthy_settings());
    if (damaged) {
      EXPECT_EQ(read_file(data_dir / "settings.json.corrupt"), fault.settings_text);
    }
    EXPECT_TRUE(takes_the_next_dictation());
    EXPECT_EQ(stored_token(), kToken);
    if (!fault.stderr_line.empty()) {
      // The registration writes its lines once the desktop has answered.
      EXPECT_TRUE(test::eventually([&] { return invoke("hotkey_status")[1]["answered"] == true; }));
      EXPECT_NE(err().find(fault.stderr_line), std::string::npos) << err();
    }
  }
}

}  // namespace
}  // namespace orlune::test
