#include "tray/tray.h"

#include <utility>

#include "app/status.h"

namespace orlune::tray {

Status create(const AppHandle& app) {
  if (!app.tray.create) return std::unexpected(std::string("no tray host"));
  // The handlers keep copies of the services they use, not the handle: the tray host stores
  // them for the life of the icon.
  shell::TrayIconSpec spec{
      .id = std::string(kTrayId),
      .title = "Orlune",
      .icon = make_icon(TrayStatus::Idle),
      .tooltip = std::string(tooltip(TrayStatus::Idle)),
      .menu = {{"show", "Show window"}, {"quit", "Quit"}},
      .menu_on_left_click = false,
      .on_menu =
          [windows = app.windows, control = app.control](std::string_view item_id) {
            if (item_id == "show") {
              show_main_window(windows);
            } else if (item_id == "quit" && control.exit) {
              control.exit(0);
            }
          },
      .on_click =
          [windows = app.windows](shell::TrayClick click) {
            if (click == shell::TrayClick::LeftRelease) show_main_window(windows);
          },
  };
  return app.tray.create(std::move(spec));
}

void set_status(const AppHandle& app, TrayStatus status) {
  try {
    shell::run_on_main(app.main, [tray = app.tray, status] {
      try {
        // A missing icon fails both requests; each failure is ignored on its own.
        if (tray.set_icon) (void)tray.set_icon(kTrayId, make_icon(status));
        if (tray.set_tooltip) (void)tray.set_tooltip(kTrayId, tooltip(status));
      } catch (...) {
      }
    });
  } catch (...) {
  }
}

}  // namespace orlune::tray
