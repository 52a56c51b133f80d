// services: xvfb bus keyring pulse local-service
// The whole loop against the local service, through the real page in the real web view driven
// by WebKitWebDriver, as a user would: sign in through the browser and the orlune: link, dictate
// a spoken sentence into the virtual microphone, see the free minutes go down, top up by QR and
// a confirmed transfer, keep settings across a restart, sign out. Screenshots of every step go
// to tests/artifacts/offline_loop/ in the build folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "support/command.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/program.h"
#include "support/speech_mic.h"
#include "support/stand_in_browser.h"
#include "support/webdriver.h"
#include "support/windows.h"

namespace {

namespace fs = std::filesystem;
namespace test = orlune::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using orlune::testing::Microphone;
using orlune::testing::speech;
using orlune::testing::WebDriver;
using orlune::testing::xpath_literal;

// The build's tests/ folder, where this executable lives: the screenshots stay there after
// the run's own folder is removed, and the service is found there the way the harness finds it.
fs::path tests_dir() {
  return fs::canonical("/proc/self/exe").parent_path();
}

fs::path service_program() {
  const char* chosen = std::getenv("ORLUNE_LOCAL_SERVICE");
  return chosen ? fs::path(chosen) : tests_dir() / "../service/orlune-service";
}

// The service's speech tests found these recognised well at this voice and rate.
constexpr const char* kSentence = "one two three four five six seven eight nine ten";
constexpr int kRate = Microphone::kRate;

// How the page writes a duration (formatDuration).
std::string duration_text(double seconds) {
  long t = std::max(0L, std::lround(seconds));
  return t < 60 ? std::to_string(t) + " giây"
                : std::to_string(t / 60) + " phút " + std::to_string(t % 60) + " giây";
}

std::string button(const std::string& label) {
  return "//button[contains(normalize-space(.), " + xpath_literal(label) + ")]";
}
std::string labelled(const std::string& label) {
  return "//*[@aria-label=" + xpath_literal(label) + "]";
}

bool app_on_bus() {
  return test::command_output(
             "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
             "--method org.freedesktop.DBus.NameHasOwner app.orlune.desktop") == "(true,)";
}

std::string stored_token() {
  return test::command_output(
      "secret-tool lookup application app.orlune.desktop key session_token");
}

class OfflineLoop : public ::testing::Test {
 protected:
  fs::path root = test::test_root();
  fs::path data_home = test::harness_env("XDG_DATA_HOME");
  std::string service = test::harness_env("ORLUNE_TEST_LOCAL_SERVICE_URL");
  std::string service_data = test::harness_env("ORLUNE_TEST_LOCAL_SERVICE_DATA");
  fs::path artifacts = tests_dir() / "artifacts/offline_loop";
  test::StandInBrowser browser{root, data_home};
  int shots = 0;

  void SetUp() override {
    fs::remove_all(artifacts);
    fs::create_directories(artifacts);
    // A user who pointed the app at the local service (a test build keeps the real origin).
    fs::create_directories(data_home / "app.orlune.desktop");
    test::write_file(data_home / "app.orlune.desktop" / "settings.json",
                     json{{"apiBaseUrl", service}}.dump());
  }

  void screenshot(const std::string& step) {
    char name[64];
    std::snprintf(name, sizeof name, "%02d-%s.png", ++shots, step.c_str());
    test::run_command("import -window root " + test::shell_quoted((artifacts / name).string()) +
                      " 2>/dev/null");
  }

  std::string logs() {
    return "\nwebdriver: " + test::read_file(root / "webdriver.log") +
           "\nservice: " + test::read_file(root / "local-service.log");
  }

  // What the browser does on the sign-in page: press the button (the form's post) and follow
  // the answer's redirect, which is the orlune: link.
  std::string approve_in_browser(const std::string& address) {
    httplib::Client client(service);
    auto page = client.Get(address.substr(service.size()));
    if (!page || page->status != 200) return "";
    std::smatch action;
    if (!std::regex_search(page->body, action,
                           std::regex(R"re(<form method="post" action="([^"]+)")re")))
      return "";
    auto answer = client.Post(action[1].str(), "", "application/x-www-form-urlencoded");
    if (!answer || answer->status != 303) return "";
    return answer->get_header_value("Location");
  }

  json account(const std::string& token) {
    httplib::Client client(service);
    auto answer = client.Get("/v1/account", {{"Authorization", "Bearer " + token}});
    return answer && answer->status == 200 ? json::parse(answer->body, nullptr, false) : json();
  }
};

TEST_F(OfflineLoop, SignInDictateTopUpKeepSettingsAndSignOut) {
  auto started = WebDriver::start(root / "webdriver.log");
  ASSERT_TRUE(started) << started.error();
  WebDriver& page = **started;
  auto session = page.open_session(test::program_path().string());
  ASSERT_TRUE(session) << session.error() << logs();

  // Sign in: the button opens the service's page in the browser.
  auto gate = page.find(button("Đăng nhập với Google"));
  ASSERT_TRUE(gate) << gate.error() << logs();
  screenshot("signed-out");
  ASSERT_TRUE(page.click_on(button("Đăng nhập với Google")));
  const std::string address = service + "/auth/google/start";
  ASSERT_EQ(browser.wait_opened(address), address + "\n") << logs();
  EXPECT_TRUE(
      page.wait_for_text("Hoàn tất đăng nhập trong trình duyệt").value_or("").find("Hoàn tất") !=
      std::string::npos);
  screenshot("waiting-for-browser");

  std::string link = approve_in_browser(address);
  std::smatch token_match;
  ASSERT_TRUE(
      std::regex_match(link, token_match, std::regex("orlune://auth\\?token=([0-9a-f]{64})")))
      << link;
  std::string token = token_match[1];
  // The desktop hands the link to a new launch, which passes it to the running program.
  test::Program handing_over({.name = "link", .args = {link}});
  EXPECT_EQ(handing_over.wait_exit(), 0) << handing_over.err();
  auto record = page.find(labelled("Bắt đầu ghi âm"), 30s);
  ASSERT_TRUE(record) << page.page_text().value_or("") << logs();
  EXPECT_EQ(stored_token(), token);
  screenshot("dictation-panel");

  // Dictate: start, speak, stop, as a user pressing the record button twice.
  auto voice = speech(root, kSentence);
  ASSERT_GT(voice.size(), std::size_t(kRate)) << "espeak-ng made no speech";
  Microphone mic(std::getenv("ORLUNE_TEST_MIC_FIFO"));
  auto recording_started = Clock::now();
  ASSERT_TRUE(page.click(*record));
  auto stop = page.find(labelled("Dừng ghi âm"));
  ASSERT_TRUE(stop) << page.page_text().value_or("");
  std::this_thread::sleep_for(500ms);  // silence first, as a speaker draws breath
  mic.say(voice);
  ASSERT_TRUE(test::eventually([&] { return mic.quiet(); }));
  std::this_thread::sleep_for(700ms);
  screenshot("listening");
  ASSERT_TRUE(page.click(*stop));
  double held = std::chrono::duration<double>(Clock::now() - recording_started).count();

  auto last_text = page.find("//p[contains(@class, 'last-text')]", 90s);
  ASSERT_TRUE(last_text) << page.page_text().value_or("") << logs();
  std::string heard = page.text(*last_text).value_or("");
  int words = 0;
  for (const char* word :
       {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"})
    words += std::regex_search(heard, std::regex(std::string("\\b") + word + "\\b"));
  EXPECT_GE(words, 7) << "heard: " << heard;
  screenshot("transcribed");

  // Usage: the free seconds went down by the recording's length.
  ASSERT_TRUE(page.click_on(labelled("Sử dụng")));
  json after = account(token);
  ASSERT_TRUE(after.is_object()) << logs();
  double used = 600 - after["freeRemainingSeconds"].get<double>();
  double spoken = double(voice.size()) / kRate;
  EXPECT_GE(used, spoken);
  EXPECT_LE(used, held + 1.0);
  auto usage = page.wait_for_text("Còn lại tháng này: " +
                                  duration_text(after["freeRemainingSeconds"].get<double>()));
  EXPECT_NE(usage.value_or("").find(duration_text(600 - used)), std::string::npos)
      << usage.value_or("") << " used " << used;
  screenshot("usage");

  // Top up 20.000 ₫: a QR payment, confirmed from the command line, and the wallet grows.
  EXPECT_NE(usage.value_or("").find("0 ₫"), std::string::npos) << usage.value_or("");
  ASSERT_TRUE(page.click_on(button("Tạo mã nạp")));
  ASSERT_TRUE(
      page.find("//section[contains(@class, 'payment')]//span[contains(@class, 'strong')]"));
  auto code = page.execute("return document.querySelector('.payment .strong').textContent;");
  ASSERT_TRUE(code && code->is_string()) << (code ? code->dump() : code.error());
  EXPECT_TRUE(test::eventually([&] {
    auto shown = page.execute(
        "const qr = document.querySelector('img.qr'); return qr && qr.complete ? qr.naturalWidth : "
        "0;");
    return shown && shown->is_number() && shown->get<int>() > 0;
  })) << "the QR image never loaded";
  screenshot("payment-pending");
  EXPECT_EQ(test::run_command(test::shell_quoted(service_program().string()) + " pay " +
                              test::shell_quoted(code->get<std::string>()) + " --data " +
                              test::shell_quoted(service_data) + " >/dev/null")
                .status,
            0);
  EXPECT_NE(page.wait_for_text("Đã thanh toán").value_or("").find("Đã thanh toán"),
            std::string::npos);
  screenshot("payment-paid");
  ASSERT_TRUE(page.click_on(button("Xong")));
  EXPECT_NE(page.wait_for_text("20.000").value_or("").find("20.000"), std::string::npos);
  EXPECT_EQ(account(token).value("walletBalanceVnd", 0.0), 20000);
  screenshot("wallet");

  // Settings saved in the page survive a restart.
  ASSERT_TRUE(page.click_on(labelled("Cài đặt")));
  auto prompt = page.find("//textarea");
  ASSERT_TRUE(prompt);
  ASSERT_TRUE(page.clear(*prompt));
  ASSERT_TRUE(page.type(*prompt, "PocketSphinx, Orlune"));
  auto paste_on = page.execute("return document.querySelector('input[type=checkbox]').checked;");
  ASSERT_TRUE(paste_on && paste_on->is_boolean());
  ASSERT_TRUE(page.click_on("//input[@type='checkbox']"));
  ASSERT_TRUE(page.click_on(button("Lưu")));
  EXPECT_NE(page.wait_for_text("Đã lưu").value_or("").find("Đã lưu"), std::string::npos);
  screenshot("settings-saved");

  // The user closes the window, which ends the program; then it is started again.
  const std::string window = test::visible_window("Orlune");
  ASSERT_FALSE(window.empty());
  test::request_close(window);
  ASSERT_TRUE(test::eventually([] { return !app_on_bus(); })) << "the program did not end";
  // The driver notices its program is gone only when asked; the answer does not matter.
  (void)page.close_session();
  session = page.open_session(test::program_path().string());
  ASSERT_TRUE(session) << session.error() << logs();
  ASSERT_TRUE(page.find(labelled("Bắt đầu ghi âm"), 30s)) << "signed in after the restart";
  ASSERT_TRUE(page.click_on(labelled("Cài đặt")));
  ASSERT_TRUE(page.find("//textarea"));
  auto kept = page.execute(
      "return [document.querySelector('textarea').value,"
      " document.querySelector('input[type=checkbox]').checked];");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, json({"PocketSphinx, Orlune", !paste_on->get<bool>()}));
  screenshot("settings-after-restart");

  // Sign out: back at the gate, the token gone.
  ASSERT_TRUE(page.click_on(button("Đăng xuất")));
  EXPECT_TRUE(page.find(button("Đăng nhập với Google")));
  EXPECT_TRUE(test::eventually([] { return stored_token().empty(); }));
  screenshot("signed-out-again");
}

}  // namespace
