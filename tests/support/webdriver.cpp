/*
 * Spawns WebKitWebDriver and talks to it in JSON over loopback HTTP. start() must come first, then
 * open_session(), whose session id is kept in session_ and built into the path of the later
 * commands. Those commands go through call(), which turns a failed transfer, a malformed answer or
 * a driver error into an error text. find() yields the element id that click(), clear(), type()
 * and text() take. Destruction runs in reverse: the session is closed while the driver still
 * listens, then the process is stopped and reaped.
 */
#include "support/webdriver.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/eventually.h"

// POSIX leaves this declaration to the program. start() hands it to the driver, which so inherits
// the test's environment, its display included.
extern char** environ;

namespace orlune::testing {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// How long the driver has to end by itself before it is killed.
constexpr std::chrono::seconds kStopGrace{5};

// The W3C name of the key under which an element reference travels.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// A port nothing listens on right now: the kernel's pick for a socket closed at once.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  // The zeroed address leaves sin_port at 0, which asks bind() for a free port; getsockname() then
  // tells which one it was. A result of 0 means failure, as no bound socket has that port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

}  // namespace

std::string xpath_literal(const std::string& text) {
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  if (text.find('"') == std::string::npos) return "\"" + text + "\"";
  std::string out = "concat(";
  std::size_t start = 0;
  // Text with both kinds of quote is cut at each apostrophe, and the apostrophes go in as
  // double-quoted pieces: a'b"c becomes concat('a', "'", 'b"c'). At least one apostrophe exists
  // here, so concat() gets the two or more arguments it needs.
  for (std::size_t quote; (quote = text.find('\'', start)) != std::string::npos; start = quote + 1)
    out += "'" + text.substr(start, quote - start) + "', \"'\", ";
  return out + "'" + text.substr(start) + "')";
}

// The object takes over the child process: its destructor signals and reaps this pid.
WebDriver::WebDriver(pid_t pid, int port)
    : pid_(pid), http_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  // A new session starts the program and its page: give it time on a busy machine.
  http_->set_read_timeout(120s);
  http_->set_connection_timeout(5s);
}

Result<std::unique_ptr<WebDriver>> WebDriver::start(const std::filesystem::path& log) {
  int port = free_port();
  if (port == 0) return std::unexpected("no free port for WebKitWebDriver");
  std::string program = "WebKitWebDriver";
  std::string port_arg = "--port=" + std::to_string(port);
  // The spawn call wants mutable char pointers, so they point into the two strings above, which
  // must outlive it.
  char* argv[] = {program.data(), port_arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: descriptor 1 is opened on the log first, then copied to 2, so output and
  // errors land in the same file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected("cannot start WebKitWebDriver (webkit2gtk-driver)");
  // The constructor is private, so make_unique cannot reach it. From here on an early return
  // destroys the object and thereby stops the process.
  std::unique_ptr<WebDriver> driver(new WebDriver(pid, port));
  bool ended = false;
  const bool answered = test::eventually([&] {
    if (driver->call("GET", "/status")) return true;
    // A driver that has already exited will not answer, so its end also stops the polling; `ended`
    // tells the two outcomes apart.
    ended = waitpid(pid, nullptr, WNOHANG) == pid;
    return ended;
  });
  if (ended) {
    // waitpid() has already reaped this child and its pid may be reused, so the destructor must
    // not signal it.
    driver->pid_ = -1;
    return std::unexpected("WebKitWebDriver ended at start; see " + log.string());
  }
  if (!answered)
    return std::unexpected("WebKitWebDriver never answered on port " + std::to_string(port));
  return driver;
}

WebDriver::~WebDriver() {
  if (session_) (void)close_session();
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // A driver that does not end when asked is killed: the test run must not wait on it.
  if (test::eventually([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, kStopGrace))
    return;
  // SIGKILL cannot be caught or ignored, so the blocking wait that follows is for reaping the
  // child.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// Returns the "value" member of the reply, or JSON null when there is none. Any method other than
// GET and DELETE is sent as a POST, the one case where `body` is used; its default is an empty
// object because WebDriver wants a JSON object even for commands without parameters.
Result<json> WebDriver::call(const std::string& method, const std::string& path, const json& body) {
  httplib::Result response = method == "GET" ? http_->Get(path)
                             : method == "DELETE"
                                 ? http_->Delete(path)
                                 : http_->Post(path, body.dump(), "application/json");
  if (!response)
    return std::unexpected(method + " " + path + ": " + httplib::to_string(response.error()));
  // With exceptions turned off, bad JSON comes back as a discarded value. The object check must
  // precede value(), which throws on other types.
  json reply = json::parse(response->body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object())
    return std::unexpected(method + " " + path + ": not JSON: " + response->body);
  json value = reply.value("value", json());
  if (response->status != 200) {
    std::string what = value.is_object()
                           ? value.value("error", "") + ": " + value.value("message", "")
                           : response->body;
    return std::unexpected(method + " " + path + ": " + std::to_string(response->status) + " " +
                           what);
  }
  return value;
}

std::string WebDriver::session_path(const std::string& rest) const {
  // Without a session the path reads /session/none, so a command sent too early comes back as an
  // error from the driver.
  return "/session/" + session_.value_or("none") + rest;
}

Status WebDriver::open_session(const std::string& binary, const std::vector<std::string>& args) {
  json options{{"binary", binary}, {"args", args}};
  json request{{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
  auto reply = call("POST", "/session", request);
  if (!reply) return std::unexpected(reply.error());
  session_ = reply->value("sessionId", "");
  if (session_->empty()) return std::unexpected("no session id in " + reply->dump());
  return {};
}

Status WebDriver::close_session() {
  if (!session_) return {};
  auto reply = call("DELETE", session_path());
  // Forgotten before the reply is checked, so a failed DELETE is not repeated by the destructor. A
  // second call finds no session and succeeds.
  session_.reset();
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<std::string> WebDriver::find(const std::string& xpath, std::chrono::milliseconds limit) {
  std::optional<std::string> element;
  std::string last;
  test::eventually(
      [&] {
        auto reply = call("POST", session_path("/element"), {{"using", "xpath"}, {"value", xpath}});
        // contains() is false for anything but an object, so an unexpected reply counts as a miss
        // and is polled again. The latest miss is kept for the error text.
        if (reply && reply->contains(kElementKey))
          element = (*reply)[kElementKey].get<std::string>();
        else
          last = reply ? reply->dump() : reply.error();
        return element.has_value();
      },
      limit);
  if (!element) return std::unexpected("no element " + xpath + " (" + last + ")");
  return *element;
}

// `element` is an id from find(); the driver refuses it once that element has left the page.
Status WebDriver::click(const std::string& element) {
  auto reply = call("POST", session_path("/element/" + element + "/click"));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Status WebDriver::navigate(const std::string& url) {
  auto reply = call("POST", session_path("/url"), {{"url", url}});
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Status WebDriver::back() {
  auto reply = call("POST", session_path("/back"));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Status WebDriver::clear(const std::string& element) {
  auto reply = call("POST", session_path("/element/" + element + "/clear"));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Status WebDriver::type(const std::string& element, const std::string& text) {
  auto reply = call("POST", session_path("/element/" + element + "/value"), {{"text", text}});
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<std::string> WebDriver::text(const std::string& element) {
  auto reply = call("GET", session_path("/element/" + element + "/text"));
  if (!reply) return std::unexpected(reply.error());
  return reply->is_string() ? reply->get<std::string>() : std::string();
}

Result<json> WebDriver::execute(const std::string& script, json args) {
  // The script sees the entries of `args` as arguments[0], arguments[1] and so on, and must use
  // return to hand back a value.
  return call("POST", session_path("/execute/sync"), {{"script", script}, {"args", args}});
}

Status WebDriver::click_on(const std::string& xpath) {
  auto element = find(xpath);
  if (!element) return std::unexpected(element.error());
  return click(*element);
}

Result<std::string> WebDriver::page_text() {
  auto reply = execute("return document.body.innerText;");
  if (!reply) return std::unexpected(reply.error());
  return reply->is_string() ? reply->get<std::string>() : std::string();
}

// A successful result does not prove that `words` appeared: after the limit the last text is
// returned as it was, so the caller must look in it. A failed read in one round is just a miss;
// the error is returned only if the last round failed.
Result<std::string> WebDriver::wait_for_text(const std::string& words,
                                             std::chrono::milliseconds limit) {
  Result<std::string> text;
  test::eventually(
      [&] {
        text = page_text();
        return text && text->find(words) != std::string::npos;
      },
      limit);
  return text;
}

}  // namespace orlune::testing
