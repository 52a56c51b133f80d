#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "support/eventually.h"

namespace httplib {
class Client;
}

namespace orlune::testing {

// A W3C WebDriver session with WebKitWebDriver driving a program that allows automation (a
// test build of Orlune, launched by the driver itself with "--automation"). One
// driver process per object, started on a free loopback port and terminated by its PID.
class WebDriver {
 public:
  // Starts WebKitWebDriver; its output goes to `log`.
  static Result<std::unique_ptr<WebDriver>> start(const std::filesystem::path& log);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Launches `binary` with `args` and opens a session on its web view.
  Status open_session(const std::string& binary,
                      const std::vector<std::string>& args = {"--automation"});
  // Ends the session; the driver ends the program with it.
  Status close_session();

  // The element an XPath expression finds first, polled until `limit`.
  Result<std::string> find(const std::string& xpath,
                           std::chrono::milliseconds limit = test::kHangLimit);
  Status click(const std::string& element);
  Status clear(const std::string& element);
  Status type(const std::string& element, const std::string& text);
  Result<std::string> text(const std::string& element);
  // Runs `script` as a function body in the page and returns its value.
  Result<nlohmann::json> execute(const std::string& script,
                                 nlohmann::json args = nlohmann::json::array());

  // The window loads `url`, or goes back in its history; each returns once the new document
  // has loaded (a script polled during the switch may never be answered).
  Status navigate(const std::string& url);
  Status back();

  // Finds, then clicks.
  Status click_on(const std::string& xpath);
  // document.body.innerText, the words a user reads.
  Result<std::string> page_text();
  // Polls page_text() until it holds `words`; the last text either way.
  Result<std::string> wait_for_text(const std::string& words,
                                    std::chrono::milliseconds limit = test::kHangLimit);

 private:
  WebDriver(pid_t pid, int port);
  Result<nlohmann::json> call(const std::string& method, const std::string& path,
                              const nlohmann::json& body = nlohmann::json::object());
  std::string session_path(const std::string& rest = "") const;

  pid_t pid_;
  std::unique_ptr<httplib::Client> http_;
  std::optional<std::string> session_;
};

// An XPath string literal for any text (XPath 1.0 has no escapes: concat() splices quotes).
std::string xpath_literal(const std::string& text);

}  // namespace orlune::testing
