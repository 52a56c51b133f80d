// The module's one exported symbol: what the program calls of the page's half of the shell.
#include "platform/linux/gtk/page_view.h"
#include "platform/linux/webkit/page_release.h"
#include "platform/linux/webkit/webview.h"

namespace orlune::platform::linux {
namespace {

constexpr page_view::Entry kEntry{
    .version = ORLUNE_PAGE_VIEW_VERSION,
    .state_size = sizeof(ShellState),
    .make = &restore_page,
    .make_ahead = &prepare_page,
    .evaluate = &evaluate_in_page,
};

}  // namespace
}  // namespace orlune::platform::linux

extern "C" __attribute__((visibility("default"))) const orlune::platform::linux::page_view::Entry*
orlune_page_view_entry() {
  return &orlune::platform::linux::kEntry;
}
