// services: xvfb wm bus
// The web view's guards in the real program, driven by WebKitWebDriver: links the user clicks
// go to the desktop's browser and the window keeps the page, file: never loads, and a document
// from another origin (the window navigated away, or a frame inside the page) cannot reach the
// commands.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/command.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/program.h"
#include "support/stand_in_browser.h"
#include "support/webdriver.h"
#include "support/windows.h"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orlune::testing::WebDriver;

constexpr const char* kPage = "orlune-app://localhost/index.html";

// A page on another origin that tries the bridge both ways: the shell's object, and a raw post
// to the message handler. It asks for open_login, whose effect is a line in the browser's log.
constexpr const char* kForeignPage = R"HTML(<!doctype html><title>foreign</title><script>
const raw = JSON.stringify({ id: 9001, kind: "invoke", name: "open_login", args: {} });
const tried = [];
try { window.webkit.messageHandlers.orlune.postMessage(raw); tried.push("raw"); } catch (e) {}
try { window.__ORLUNE__.invoke("open_login"); tried.push("bridge"); } catch (e) {}
document.title = "foreign tried " + tried.join(",");
</script>)HTML";

class WebViewGuards : public ::testing::Test {
 protected:
  fs::path root = test_root();
  fs::path data_home = harness_env("XDG_DATA_HOME");
  StandInBrowser browser{root, data_home};  // each test starts with nothing opened
  httplib::Server foreign;
  std::thread serving;
  std::string foreign_url;
  std::unique_ptr<WebDriver> driver;

  void SetUp() override {
    // The sign-in address, so open_login from our page is told apart in the log.
    fs::create_directories(data_home / "app.orlune.desktop");
    write_file(data_home / "app.orlune.desktop" / "settings.json",
               json{{"apiBaseUrl", "https://sign-in.test"}}.dump());

    foreign.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kForeignPage, "text/html");
    });
    int port = foreign.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    serving = std::thread([this] { foreign.listen_after_bind(); });
    foreign_url = "http://127.0.0.1:" + std::to_string(port) + "/";

    auto started = WebDriver::start(root / "webdriver.log");
    ASSERT_TRUE(started) << started.error();
    driver = std::move(*started);
    auto session = driver->open_session(program_path().string());
    ASSERT_TRUE(session) << session.error() << read_file(root / "webdriver.log");
    ASSERT_TRUE(driver->find("//button"));  // the page is up
  }

  // The program ends with its window; the driver's session end alone would leave it running
  // for the next test's launch to hand over to.
  void TearDown() override {
    if (driver) {
      if (auto window = visible_window("Orlune"); !window.empty()) request_close(window);
      eventually([] {
        return command_output(
                   "gdbus call --session --dest org.freedesktop.DBus --object-path "
                   "/org/freedesktop/DBus --method "
                   "org.freedesktop.DBus.NameHasOwner app.orlune.desktop") == "(false,)";
      });
      (void)driver->close_session();
    }
    foreign.stop();
    if (serving.joinable()) serving.join();
  }

  std::string location() {
    auto href = driver->execute("return location.href;");
    return href && href->is_string() ? href->get<std::string>() : "";
  }

  // Puts an element into the page and clicks it as the user would.
  void click_new(const std::string& html) {
    auto added = driver->execute(
        "const box = document.createElement('div'); box.innerHTML = arguments[0];"
        "box.firstChild.id = 'guard-probe'; document.getElementById('guard-probe')?.remove();"
        "document.body.prepend(box.firstChild); return true;",
        json::array({html}));
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(driver->click_on("//*[@id='guard-probe']"));
  }

  // A clicked https link that must reach the browser: once it has, whatever was asked of the
  // window before it has been decided.
  void settle(const std::string& mark) {
    click_new("<a href='https://example.org/" + mark + "'>mark</a>");
    EXPECT_TRUE(browser.wait_opened("https://example.org/" + mark).ends_with(mark + "\n"))
        << browser.opened();
  }
};

TEST_F(WebViewGuards, ClickedLinksGoToTheBrowserAndFileLinksNowhere) {
  struct Case {
    const char* what;
    std::string html;
    const char* opens;  // what the browser is asked to open; nullptr: nothing
  };
  const Case cases[] = {
      {"a link to a new window", "<a href='https://example.org/blank' target='_blank'>x</a>",
       "https://example.org/blank"},
      {"a link in the window", "<a href='https://example.org/same?q=1#f'>x</a>",
       "https://example.org/same?q=1#f"},
      {"window.open on a click",
       "<button onclick=\"window.open('https://example.org/popup')\">x</button>",
       "https://example.org/popup"},
      {"a file link", "<a href='file:///etc/hostname'>x</a>", nullptr},
      {"a file link to a new window", "<a href='file:///etc/hostname' target='_blank'>x</a>",
       nullptr},
  };
  int marks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = browser.opened();
    click_new(c.html);
    if (c.opens)
      EXPECT_EQ(browser.wait_opened(c.opens), before + c.opens + "\n");
    else
      settle("mark" + std::to_string(++marks));
    EXPECT_EQ(location(), kPage);
    EXPECT_EQ(browser.opened().find("file:"), std::string::npos) << browser.opened();
  }
  EXPECT_EQ(visible_windows("Orlune").size(), 1u) << "no second window for any link";
}

TEST_F(WebViewGuards, ScriptsCannotLoadFilesNorOpenTheBrowserWithoutAClick) {
  auto tried = driver->execute(
      "window.open('https://example.org/unasked'); location.href = 'file:///etc/hostname';"
      "return true;");
  ASSERT_TRUE(tried) << tried.error();
  settle("after-script");
  EXPECT_EQ(browser.opened(), "https://example.org/after-script\n");
  EXPECT_EQ(location(), kPage);
  EXPECT_EQ(read_file_if_present(root / "orlune-hooks.log").value_or("").find("file:"),
            std::string::npos);
}

TEST_F(WebViewGuards, DocumentsFromAnotherOriginCannotReachTheCommands) {
  // Our own page reaches open_login: the browser is asked for the sign-in address.
  const std::string sign_in = "https://sign-in.test/auth/google/start";
  ASSERT_TRUE(driver->execute("window.__ORLUNE__.invoke('open_login'); return true;"));
  ASSERT_EQ(browser.wait_opened(sign_in), sign_in + "\n");

  // A frame of another origin inside the page.
  auto framed = driver->execute(
      "return new Promise((done) => { const f = document.createElement('iframe');"
      "f.onload = () => done(f.contentDocument ? 'same-origin?' : 'loaded');"
      "f.src = arguments[0]; document.body.append(f); });",
      json::array({foreign_url + "?frame"}));
  ASSERT_TRUE(framed) << framed.error();
  EXPECT_EQ(*framed, "loaded");
  settle("after-frame");

  // The window itself navigated to another origin (not a click, so it loads).
  ASSERT_TRUE(driver->navigate(foreign_url));
  EXPECT_EQ(driver->execute("return document.title;").value_or(""), "foreign tried raw,bridge")
      << "the foreign page did try both ways";

  // Back home, our page asks once more; had a foreign call got through, the browser's log
  // would hold another sign-in line.
  ASSERT_TRUE(driver->back());
  ASSERT_EQ(location(), kPage);
  ASSERT_TRUE(driver->find("//button"));
  ASSERT_TRUE(driver->execute("window.__ORLUNE__.invoke('open_login'); return true;"));
  const std::string mark = "https://example.org/after-frame";
  EXPECT_EQ(browser.wait_opened(mark + "\n" + sign_in),
            sign_in + "\n" + mark + "\n" + sign_in + "\n");
}

}  // namespace
}  // namespace orlune::test
