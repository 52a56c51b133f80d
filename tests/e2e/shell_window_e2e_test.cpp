// services: xvfb bus wm
// The real program under Xvfb with openbox and a private session bus: the window from the
// manifest, the page served from memory and its bridge, single instance, minimise and close.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/program.h"
#include "support/windows.h"

namespace orlune::test {
namespace {

using nlohmann::json;

// Waits until the program has turned the minimise into a hide: a show requested before that
// would race the hide.
bool minimise_hides(const std::string& window) {
  minimise(window);
  return eventually([&] { return is_hidden(window); });
}

// A later launch, as from the desktop's menu: its exit status once it has handed over.
std::optional<int> launch_again() {
  Program later;
  return later.wait_exit();
}

TEST(ShellWindow, OpensCentredAtItsSizeAndKeepsItsMinimum) {
  Program app;
  const std::string window = app.wait_for_window();
  ASSERT_FALSE(window.empty()) << "no visible window titled Orlune; " << app.err();
  WindowGeometry g = geometry(window);
  EXPECT_EQ(g.width, 460);
  EXPECT_EQ(g.height, 640);
  EXPECT_NEAR(g.x + g.width / 2, 1280 / 2, 4);   // Xvfb's screen is 1280x800
  EXPECT_NEAR(g.y + g.height / 2, 800 / 2, 40);  // the title bar shifts it down a little
  EXPECT_NE(property(window, "_NET_WM_ICON").find("Icon (32 x 32)"), std::string::npos)
      << "the window carries the bundle icon";

  resize(window, 200, 200);
  resize(window, 900, 700);
  EXPECT_TRUE(eventually([&] { return geometry(window).width == 900; }));
  // The window manager applies the size hints to the request, so the next size the window
  // gets is the final one.
  resize(window, 200, 200);
  ASSERT_TRUE(eventually([&] { return geometry(window).width < 900; }))
      << "the smaller size was not applied as far as the minimum allows";
  g = geometry(window);
  EXPECT_GE(g.width, 380);
  EXPECT_GE(g.height, 520);
}

TEST(ShellWindow, PageLoadsFromMemoryAndTheBridgeAnswers) {
  // Runs after the page's own scripts, through the same window.__ORLUNE__ the page uses.
  Program app({.name = "bridge", .page_script = R"JS(
(async () => {
  const b = window.__ORLUNE__;
  const settle = (p) => p.then((v) => ["ok", v], (e) => ["err", e]);
  const r = {
    recording: await settle(b.invoke("is_recording")),
    unknown: await settle(b.invoke("Is_Recording")),
    version: await settle(b.plugin("app.version")),
    exit: await settle(b.plugin("process.exit")),
    file: await settle(b.plugin("opener.open_url", { url: "file:///etc/passwd" })),
    path: await settle(b.plugin("opener.open_path", { path: "/etc" })),
    listen: await settle(b.plugin("event.listen", { event: "status" })),
    missing: await fetch("/assets/missing.js").then((x) => x.status),
    index: await fetch("/").then((x) => [x.status, x.headers.get("content-type")]),
  };
  const script = document.querySelector("script[src^='/assets/']");
  if (script) {
    const x = await fetch(script.getAttribute("src"));
    r.script = [x.status, x.headers.get("content-type")];
  }
  document.title = "probe " + JSON.stringify(r);
})();
)JS"});
  std::optional<json> r;
  ASSERT_TRUE(eventually([&] { return (r = app.hooks().probe()).has_value(); }))
      << "the page never reported; hooks: " << app.hooks().log();
  EXPECT_EQ((*r)["recording"], json({"ok", false}));
  EXPECT_EQ((*r)["unknown"], json({"err", "Command Is_Recording not found"}));
  EXPECT_EQ((*r)["version"], json({"ok", ORLUNE_VERSION}));
  EXPECT_EQ((*r)["exit"][0], "err");
  EXPECT_NE((*r)["exit"][1].get<std::string>().find("process.exit"), std::string::npos);
  EXPECT_EQ((*r)["file"][0], "err");
  EXPECT_EQ((*r)["path"][0], "err");
  EXPECT_EQ((*r)["listen"][0], "ok");
  EXPECT_EQ((*r)["missing"], 404);
  EXPECT_EQ((*r)["index"], json({200, "text/html"}));
  EXPECT_EQ((*r)["script"], json({200, "text/javascript"}));

  auto loaded = app.hooks().first("load-finished ");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->starts_with("orlune-app://localhost/index.html")) << *loaded;
}

TEST(ShellWindow, MinimisingHidesAndASecondLaunchBringsTheWindowBack) {
  Program first;
  const std::string window = first.wait_for_window();
  ASSERT_FALSE(window.empty()) << first.err();

  // Hidden, not left minimised: the window manager no longer lists it as iconic.
  ASSERT_TRUE(minimise_hides(window))
      << geometry(window).map_state << "; " << property(window, "WM_STATE");

  auto status = launch_again();
  ASSERT_TRUE(status) << "the second launch did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(first.running()) << "the first instance must stay";
  EXPECT_TRUE(eventually([&] { return is_viewable(window); }));
  EXPECT_EQ(visible_windows("Orlune"), std::vector<std::string>{window})
      << "the same window is shown, no second one";
}

// The page's restart replaces the process with a fresh start of the same program, which takes
// the single-instance name again: a later launch still hands over to it.
TEST(ShellWindow, RestartStartsAfreshInTheSameProcess) {
  Program app({.name = "restart",
               .page_script = R"JS(window.__ORLUNE__.plugin("process.restart").catch((e) => {
  document.title = "restart failed " + e;
});)JS"});
  // The log reads "started", then the restart's "started", then a page load of the new start.
  auto loaded_after_restart = [&] {
    int starts = 0;
    for (const auto& note : app.hooks().notes()) {
      if (note.starts_with("started ")) ++starts;
      if (starts == 2 && note.starts_with("load-finished ")) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(loaded_after_restart))
      << "the restarted program did not load its page; hooks: " << app.hooks().log();
  EXPECT_FALSE(app.hooks().first("title restart failed"));
  EXPECT_TRUE(app.running()) << "the restarted program keeps the process";
  ASSERT_FALSE(app.wait_for_window().empty());

  auto status = launch_again();
  ASSERT_TRUE(status) << "a launch after the restart did not hand over";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(app.running());
}

TEST(ShellWindow, ClosingTheWindowEndsTheProgramWithStatusZero) {
  Program app;
  const std::string window = app.wait_for_window();
  ASSERT_FALSE(window.empty()) << app.err();
  request_close(window);
  auto status = app.wait_exit();
  ASSERT_TRUE(status) << "still running after the window was closed";
  EXPECT_EQ(*status, 0);
}

// Without a session bus there is no one to hand over to: the program starts alone, and then
// stops at its setup step, as the tray icon cannot be exported.
TEST(ShellWindow, WithoutASessionBusItStartsAloneAndStopsAtTheTray) {
  Program app(
      {.name = "nobus", .env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}});
  auto status = app.wait_exit();
  ASSERT_TRUE(status) << "still running without a session bus";
  EXPECT_EQ(*status, 1) << app.err();
  const std::string err = app.err();
  EXPECT_TRUE(err.starts_with("Failed to setup app: ")) << err;
}

}  // namespace
}  // namespace orlune::test
