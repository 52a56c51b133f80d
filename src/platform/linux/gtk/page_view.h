#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"
#include "platform/linux/gtk/shell_state.h"

// The page's half of the shell (the web view, its scheme, its bridge end and its release:
// platform/linux/webkit) is a module of its own, loaded the first time the page is made. A
// program that stays in the tray never maps WebKit, whose libraries, with the graphics driver
// and speech voices they bring, are most of a hidden program's memory; and a page released
// later only ends its processes, as WebKit cannot be unloaded.
namespace orlune::platform::linux::page_view {

// What the module offers, read from it once.
struct Entry {
  // The module's build, which must be the program's: the two share the shell's state.
  const char* version;
  std::size_t state_size;
  // Makes the main window's page (a view with the bridge, loaded where the last one was)
  // unless it has one, and releases it once the window has been hidden for a while.
  Status (*make)(ShellState& shell);
  // The same while the window stays hidden, when work that needs the page has begun.
  void (*make_ahead)(ShellState& shell);
  // Runs a script in the page without waiting for it.
  void (*evaluate)(ShellState& shell, const std::string& script);
};

// The module's one exported symbol: a function returning its Entry.
inline constexpr const char* kEntrySymbol = "orlune_page_view_entry";

// The module's file beside the running program: ../lib/orlune/ from its folder.
inline constexpr const char* kModulePath = "../lib/orlune/orlune-page.so";

// Opens the module's file, to load it later from the file this program started with even when
// an update or a package upgrade replaces it meanwhile. Once, at start-up.
void open_module_file();

// The three below load the module first. UI thread.
Status make(ShellState& shell);
void make_ahead(ShellState& shell);
// Nothing while there is no page.
void evaluate(ShellState& shell, const std::string& script);

// True once the module is loaded: WebKit is mapped, and a page made ahead costs only its
// processes.
bool loaded();

}  // namespace orlune::platform::linux::page_view
