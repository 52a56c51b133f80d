#include "app/hotkey_status.h"

#include <string_view>

#include "app/command_line.h"

namespace orlune::app {

namespace {

const char* route_name(shell::ShortcutRoute route) {
  switch (route) {
    case shell::ShortcutRoute::KeyGrabs:
      return "keyGrabs";
    case shell::ShortcutRoute::Portal:
      return "portal";
    case shell::ShortcutRoute::None:
      break;
  }
  return "none";
}

const char* standing_name(HotkeyStanding standing) {
  switch (standing) {
    case HotkeyStanding::Bound:
      return "bound";
    case HotkeyStanding::Failed:
      return "failed";
    case HotkeyStanding::Pending:
      break;
  }
  return "pending";
}

}  // namespace

nlohmann::ordered_json hotkey_report_json(const HotkeyReport& report, bool gnome,
                                          const std::string& program) {
  using Json = nlohmann::ordered_json;
  Json hotkeys = Json::array();
  for (const auto& hotkey : report.hotkeys)
    hotkeys.push_back({{"name", hotkey.name},
                       {"accelerator", hotkey.accelerator},
                       {"state", standing_name(hotkey.standing)},
                       {"error", hotkey.standing == HotkeyStanding::Failed ? Json(hotkey.error)
                                                                           : Json(nullptr)}});
  const bool no_route = report.route == shell::ShortcutRoute::None;
  Json commands = Json::array();
  if (no_route) {
    for (auto [name, action] :
         {std::pair{"record", HotkeyAction::Record}, std::pair{"cancel", HotkeyAction::Cancel},
          std::pair{"show", HotkeyAction::Show}})
      commands.push_back({{"name", name}, {"command", hotkey_command(program, action)}});
  }
  return Json{
      {"answered", report.answered},
      {"route", report.route ? Json(route_name(*report.route)) : Json(nullptr)},
      {"gnome", gnome},
      // GNOME's portal asks the user once, in a dialog of its own.
      {"gnomeAsks", gnome && report.route == shell::ShortcutRoute::Portal},
      // GNOME without the portal takes custom shortcuts in its settings instead.
      {"gnomeCustomShortcuts", gnome && no_route},
      // Hold to talk needs the key's release, which a desktop's own shortcut running our
      // command line never reports.
      {"holdToTalk", !no_route},
      {"hotkeys", std::move(hotkeys)},
      {"commands", std::move(commands)},
  };
}

}  // namespace orlune::app
