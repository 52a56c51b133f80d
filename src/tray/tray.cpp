/*
 * Creates the tray icon with its menu and changes it later on request. Menu choices and clicks
 * come back through the handlers stored in the icon's spec. The setters pass their work to the UI
 * thread, the only one that may use the tray host. They find the icon and its items by the
 * identifiers given at creation, so a request that runs before creation changes nothing.
 */
#include "tray/tray.h"

#include <utility>

namespace orlune::tray {

Status create(const shell::Services& services, std::function<void()> on_retry_last,
              std::function<void()> on_paste_last) {
  // The handlers keep the services they use, not the whole record: the tray host stores them
  // for the life of the icon.
  shell::TrayIconSpec spec{
      .id = std::string(kTrayId),
      .title = "Orlune",
      .icon = make_icon(TrayStatus::Idle),
      .tooltip = std::string(tooltip(TrayStatus::Idle)),
      .menu = {{"show", "Show window"},
               {std::string(kRetryLastItem), "Thử lại bản ghi cuối", /*visible=*/false},
               {std::string(kPasteLastItem), "Dán lại lần cuối", /*visible=*/false},
               {"quit", "Quit"}},
      .menu_on_left_click = false,
      .on_menu =
          [windows = services.windows, control = services.control, retry = std::move(on_retry_last),
           paste_last = std::move(on_paste_last)](std::string_view item_id) {
            // Both callbacks may be empty, their default, and calling an empty std::function
            // throws, so each is tested first. An id that matches no branch is ignored.
            if (item_id == "show")
              shell::show_main_window(windows);
            else if (item_id == "quit")
              control->exit(0);
            else if (item_id == kRetryLastItem && retry)
              retry();
            else if (item_id == kPasteLastItem && paste_last)
              paste_last();
          },
      .on_click =
          [windows = services.windows](shell::TrayClick click) {
            if (click == shell::TrayClick::LeftRelease) shell::show_main_window(windows);
          },
  };
  // Unlike the setters, this reports the host's failure to the caller.
  return services.tray->create(std::move(spec));
}

void set_status(const shell::Services& services, TrayStatus status) {
  // The tray and the status are captured by value because the queued work may run after this call
  // has returned.
  shell::run_on_main(services.main, [tray = services.tray, status] {
    // A missing icon fails both requests; each failure is ignored on its own.
    (void)tray->set_icon(kTrayId, make_icon(status));
    (void)tray->set_tooltip(kTrayId, tooltip(status));
  });
}

void set_retry_item(const shell::Services& services, bool shown) {
  shell::run_on_main(services.main, [tray = services.tray, shown] {
    (void)tray->set_menu_item_visible(kTrayId, kRetryLastItem, shown);
  });
}

void set_paste_last_item(const shell::Services& services, bool shown) {
  shell::run_on_main(services.main, [tray = services.tray, shown] {
    (void)tray->set_menu_item_visible(kTrayId, kPasteLastItem, shown);
  });
}

}  // namespace orlune::tray
