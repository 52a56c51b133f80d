#pragma once

#include "base/ref.h"
#include "shell/desktop.h"
#include "shell/main_thread.h"

namespace orlune::platform::linux {

// The CLIPBOARD selection through GTK. Writes run on the UI thread, which must be running its
// loop; the caller waits for them. The program owns the selection until something else
// takes it.
class GtkClipboard final : public shell::Clipboard {
 public:
  // On X11 any client may take the selection at any time (`AnyTime`; not `Always`, which X11's
  // headers define as a macro). A Wayland compositor takes it only from the client with the
  // keyboard focus and drops it silently otherwise, so there a write without a focused window
  // of the program fails instead of claiming a clipboard it never set.
  enum class Reach { AnyTime, WhileFocused };

  explicit GtkClipboard(Ref<shell::MainThread> main, Reach reach = Reach::AnyTime)
      : main_(std::move(main)), reach_(reach) {}
  Status set_text(std::string_view text) override;
  // X11 only: a Wayland compositor would hand the earlier contents only to the focused client.
  Result<std::unique_ptr<shell::ClipboardLoan>> lend_text(std::string_view text) override;

 private:
  Ref<shell::MainThread> main_;
  Reach reach_;
};

}  // namespace orlune::platform::linux
