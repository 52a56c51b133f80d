#pragma once

#include <string>

#include "shell/desktop.h"

namespace orlune::platform::linux {

// GNOME's custom keyboard shortcuts (Settings › Keyboard › Custom Shortcuts), read and written
// through GSettings: the list `custom-keybindings` of
// org.gnome.settings-daemon.plugins.media-keys, each entry a path holding the relocatable
// schema's name, command and binding. This program's entries are the paths that end in
// "orlune-<id>/"; the user's own are never touched.
class GnomeCustomShortcuts final : public shell::DesktopShortcuts {
 public:
  // `program`: the absolute path of the running program.
  explicit GnomeCustomShortcuts(std::string program) : program_(std::move(program)) {}
  bool gnome() const override;
  std::string program() const override { return program_; }
  Status add_custom_shortcuts(std::span<const shell::CustomShortcut> shortcuts) override;
  Status remove_custom_shortcuts() override;

 private:
  std::string program_;
};

// Whether XDG_CURRENT_DESKTOP's list names GNOME ("GNOME", "ubuntu:GNOME").
bool is_gnome_desktop(const char* current_desktop);

}  // namespace orlune::platform::linux
