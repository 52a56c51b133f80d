/*
 * Loads the page module on first need and passes calls on to it through its Entry. The open
 * descriptor and the checked Entry sit in two variables without a lock, so the calls belong on one
 * thread. make and make_ahead go through load, while evaluate and loaded only look at what is
 * already there.
 */
#include "platform/linux/gtk/page_view.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <string>

#include "base/stderr_line.h"
#include "platform/linux/running_executable.h"

namespace orlune::platform::linux::page_view {

namespace {

int module_fd = -1;
// Set only after the checks in load pass, so the next call tries a failed load again.
const Entry* module_entry = nullptr;

Result<const Entry*> load() {
  if (module_entry) return module_entry;
  if (module_fd < 0) open_module_file();
  if (module_fd < 0)
    return std::unexpected("the page module " + std::string(kModulePath) +
                           " beside the program cannot be opened");
  // Never unloaded: its code stays in the callbacks GTK and WebKit hold.
  const std::string path = "/proc/self/fd/" + std::to_string(module_fd);
  // RTLD_NOW makes a missing function fail here rather than at a later call.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module)
    return std::unexpected(std::string("the page module cannot be loaded: ") + dlerror());
  auto* entry_of = reinterpret_cast<const Entry* (*)()>(dlsym(module, kEntrySymbol));
  const Entry* entry = entry_of ? entry_of() : nullptr;
  // A module with the same version text but a ShellState of another size is refused too.
  if (!entry || std::string_view(entry->version) != ORLUNE_PAGE_VIEW_VERSION ||
      entry->state_size != sizeof(ShellState))
    return std::unexpected("the page module is not this program's build");
  module_entry = entry;
  return module_entry;
}

}  // namespace

void open_module_file() {
  if (module_fd >= 0) return;
  auto program = running_executable();
  if (!program) return;
  const auto path = program->parent_path() / kModulePath;
  module_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

Status make(ShellState& shell) {
  auto entry = load();
  if (!entry) return std::unexpected(entry.error());
  return (*entry)->make(shell);
}

void make_ahead(ShellState& shell) {
  if (auto entry = load())
    (*entry)->make_ahead(shell);
  else
    write_stderr_line("error while running Orlune: " + entry.error());
}

void evaluate(ShellState& shell, const std::string& script) {
  if (shell.view && module_entry) module_entry->evaluate(shell, script);
}

bool loaded() {
  return module_entry != nullptr;
}

}  // namespace orlune::platform::linux::page_view
