/*
 * Checks what tray::create hands to the tray host: the first icon and tooltip, the menu with its
 * hidden items, and the callbacks for menu choices and clicks. The fake shell stores that
 * specification, so a test can call the callbacks itself and then look at the window calls and the
 * exit status. A host that refuses creation shows that its error text reaches the caller
 * unchanged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_shell.h"
#include "support/printers.h"
#include "tray/tray.h"

namespace orlune::app {
namespace {

using test::FakeShell;

TEST(TrayCreate, BuildsTheIdleIconWithItsMenu) {
  FakeShell shell;
  auto app = shell.handle();
  ASSERT_TRUE(tray::create(app));
  ASSERT_EQ(shell.trays.size(), 1u);
  const auto& spec = shell.trays.at("orlune-tray").spec;
  EXPECT_EQ(spec.icon, tray::make_icon(tray::TrayStatus::Idle));
  EXPECT_EQ(spec.tooltip, "Orlune \xE2\x80\x94 idle (press the hotkey to record)");
  // The retry and paste items wait hidden until a kept recording or a transcript exists.
  EXPECT_EQ(spec.menu, (std::vector<shell::TrayMenuItem>{
                           {"show", "Show window"},
                           {"retry-last", "Thử lại bản ghi cuối", /*visible=*/false},
                           {"paste-last", "Dán lại lần cuối", /*visible=*/false},
                           {"quit", "Quit"}}));
  EXPECT_FALSE(spec.menu_on_left_click);
}

TEST(TrayCreate, ReturnsTheHostsError) {
  FakeShell shell;
  auto app = shell.handle();
  // The other methods succeed, so the failure the test sees can come only from create.
  struct NoBus final : shell::TrayHost {
    Status create(shell::TrayIconSpec) override { return std::unexpected("no session bus"); }
    Status set_icon(std::string_view, const shell::RgbaImage&) override { return {}; }
    Status set_tooltip(std::string_view, std::string_view) override { return {}; }
    Status set_menu_item_visible(std::string_view, std::string_view, bool) override { return {}; }
  };
  app.tray = std::make_shared<NoBus>();
  auto created = tray::create(app);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "no session bus");
}

TEST(TrayCreate, MenuAndClickHandlersAct) {
  struct Case {
    const char* what;
    std::function<void(const shell::TrayIconSpec&)> act;
    std::vector<std::string> window_calls;
    std::optional<int> exit_status;
  };
  const std::vector<std::string> shown{"show:main", "focus:main"};
  // An empty exit status means that no exit was asked for, which differs from 0, a requested
  // normal exit. Menu choices are matched by id and with case: "Quit" is the label, not the id,
  // and must do nothing.
  const Case cases[] = {
      {"menu show", [](auto& s) { s.on_menu("show"); }, shown, {}},
      {"menu quit", [](auto& s) { s.on_menu("quit"); }, {}, 0},
      {"menu unknown", [](auto& s) { s.on_menu("Quit"); }, {}, {}},
      {"left release", [](auto& s) { s.on_click(shell::TrayClick::LeftRelease); }, shown, {}},
      {"other click", [](auto& s) { s.on_click(shell::TrayClick::Other); }, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeShell shell;
    {
      // This handle is destroyed before a callback runs, as a caller's may be in real use. A
      // callback that kept a reference to it would read a dead object, while the shell itself
      // lives on to the end of the loop body.
      auto app = shell.handle();
      ASSERT_TRUE(tray::create(app));
    }  // the handlers must not depend on the handle they were built from
    c.act(shell.trays.at("orlune-tray").spec);
    EXPECT_EQ(shell.window_calls, c.window_calls);
    // Compared in every case, so a callback that showed the window and also quit would be caught.
    EXPECT_EQ(shell.exit_status, c.exit_status);
  }
}

}  // namespace
}  // namespace orlune::app
