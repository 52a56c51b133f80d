/*
 * Feeds a tone into a FIFO, and injects a script that makes the page publish what it hears as JSON
 * in its title. The page_ functions read that record back through the program's hooks, either once
 * or in pump_until until it matches. The rest reaches the desktop around the program: the tray
 * over D-Bus, a GTK window to paste into and the keyring. Waiting for page_ready first means the
 * script is listening and the hotkeys have been answered.
 */
#include "support/dictation_page.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/command.h"
#include "support/main_loop.h"
#include "support/windows.h"

namespace orlune::test {

// Without ORLUNE_TEST_MIC_FIFO no thread starts and accepted() stays 0.
ToneMicrophone::ToneMicrophone() {
  const char* path = std::getenv("ORLUNE_TEST_MIC_FIFO");
  if (!path) return;
  thread_ = std::thread([this, fifo = std::string(path)] {
    // Non-blocking, so neither the open nor a write can hang the thread and with it the join in
    // the destructor.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    std::vector<std::int16_t> chunk(1600);
    std::uint64_t n = 0;
    while (!stop_) {
      // 1600 samples at 16000 a second make 100 ms, matching the sleep below. n runs on across
      // chunks, so the sine has no jump between them.
      for (auto& s : chunk)
        s = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440.0 * double(n++) / 16000));
      const auto bytes = static_cast<ssize_t>(chunk.size() * 2);
      // A chunk is 3200 bytes, below Linux's PIPE_BUF of 4096, so the FIFO takes it whole or not
      // at all.
      if (fd >= 0 && write(fd, chunk.data(), chunk.size() * 2) == bytes) ++accepted_;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (fd >= 0) close(fd);
  });
}

// The thread checks stop_ once a round, so the join can wait about one 100 ms sleep.
ToneMicrophone::~ToneMicrophone() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

namespace {

// __event is wrapped before the listen call, so no status slips by in between, and the earlier
// handler still gets each event. Every title carries the whole record, not just the change. START
// sits inside the async function, so the inserted code may use await and b.
constexpr const char* kProbe = R"JS(
(() => {
  const b = window.__ORLUNE__;
  const record = { statuses: [], recording: false, ready: false };
  const publish = () => { document.title = "probe " + JSON.stringify(record); };
  const earlier = b.__event;
  b.__event = (name, payload) => {
    if (name === "status") { record.statuses.push(JSON.stringify(payload)); publish(); }
    if (earlier) earlier.call(b, name, payload);
  };
  (async () => {
    await b.plugin("event.listen", { event: "status" });
    // The hotkeys are registered on a thread of their own while the page loads: ready once
    // the desktop has answered, so a key pressed next finds them bound.
    while (!(await b.invoke("hotkey_status")).answered)
      await new Promise((resolve) => setTimeout(resolve, 50));
    record.ready = true;
    publish();
    setInterval(async () => {
      const now = await b.invoke("is_recording");
      if (now !== record.recording) { record.recording = now; publish(); }
    }, 100);
    START
  })();
})();
)JS";

}  // namespace

// Only the first START is replaced, so that word must not appear earlier in the probe.
Launch with_status_probe(std::string name, const std::string& start) {
  std::string probe = kProbe;
  probe.replace(probe.find("START"), 5, start);
  return {.name = std::move(name), .page_script = std::move(probe)};
}

std::vector<std::string> page_status_payloads(const Program& app) {
  auto record = app.hooks().probe();
  if (!record || !record->contains("statuses")) return {};
  return (*record)["statuses"].get<std::vector<std::string>>();
}

// A field absent from a payload reads as an empty string.
std::vector<Status> page_statuses(const Program& app) {
  std::vector<Status> out;
  for (const auto& text : page_status_payloads(app)) {
    auto s = nlohmann::json::parse(text);
    out.emplace_back(s.value("state", ""), s.value("message", ""));
  }
  return out;
}

std::string tray_tooltip(const Program& app) {
  return command_output("gdbus call --session --dest org.kde.StatusNotifierItem-" +
                        std::to_string(app.pid()) +
                        "-1 --object-path /StatusNotifierItem --method "
                        "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip");
}

// Id 0 is the root of a dbusmenu, so this asks about the whole menu.
void open_tray_menu(const Program& app) {
  const auto asked = run_command("gdbus call --session --dest org.kde.StatusNotifierItem-" +
                                 std::to_string(app.pid()) +
                                 "-1 --object-path /MenuBar --method "
                                 "com.canonical.dbusmenu.AboutToShow 0");
  EXPECT_EQ(asked.status, 0) << asked.out;
}

bool page_ready(const Program& app) {
  return pump_until([&] {
    auto record = app.hooks().probe();
    return record && record->value("ready", false);
  });
}

// Only the last status counts; a match further back does not end the wait.
bool page_shows(const Program& app, const Status& newest) {
  return pump_until([&] {
    auto all = page_statuses(app);
    return !all.empty() && all.back() == newest;
  });
}

bool page_sees_recording(const Program& app, bool recording) {
  return pump_until([&] {
    auto record = app.hooks().probe();
    // The default is the opposite of the wanted value, so a record without the field never
    // matches.
    return record && record->value("recording", !recording) == recording;
  });
}

PasteTarget show_paste_target() {
  PasteTarget target{.window = gtk_window_new(GTK_WINDOW_TOPLEVEL), .entry = gtk_entry_new()};
  gtk_window_set_title(GTK_WINDOW(target.window), "Paste target");
  gtk_window_set_default_size(GTK_WINDOW(target.window), 500, 80);
  gtk_container_add(GTK_CONTAINER(target.window), target.entry);
  gtk_widget_show_all(target.window);
  return target;
}

bool focus_paste_target(const PasteTarget& target) {
  auto id = visible_window("Paste target");
  if (id.empty()) return false;
  // The window belongs to this process, so the main loop has to keep running for it to answer the
  // window manager.
  off_main([&] { activate(id); });
  gtk_widget_grab_focus(target.entry);
  return pump_until([&] {
    return gtk_window_is_active(GTK_WINDOW(target.window)) && gtk_widget_has_focus(target.entry);
  });
}

// printf '%s' adds no line break to the stored token. The shell reports the status of the
// pipeline's last command, so success here means secret-tool's.
bool store_session_token(const std::string& token) {
  return off_main([&] {
           return run_command("printf '%s' " + shell_quoted(token) +
                              " | secret-tool store --label=Orlune application "
                              "app.orlune.desktop key session_token");
         }).status == 0;
}

}  // namespace orlune::test
