#pragma once

#include <memory>

#include "shell/desktop.h"

namespace orlune::platform::linux {

// The Wayland clipboard through the data-control protocol (ext_data_control_manager_v1, or the
// older zwlr_data_control_manager_v1), on a compositor connection of its own. Unlike a toolkit
// clipboard it needs no keyboard focus, which the program's window does not have during a
// hotkey dictation. The program serves the text until another client takes the selection.
class WaylandClipboard final : public shell::Clipboard {
 public:
  // Fails when there is no Wayland display or the compositor offers neither protocol (GNOME).
  static Result<std::unique_ptr<WaylandClipboard>> connect();
  ~WaylandClipboard() override;
  Status set_text(std::string_view text) override;
  // Keeps every text type of the clipboard, then sets `text`. The paste target's read after
  // paste_sent is the first `send` on the text's source; the earlier contents come back from
  // memory shortly after it, unless another client set the clipboard meanwhile (the source was
  // cancelled, or another selection announced). A clipboard that was empty is emptied again;
  // one that held no text (an image) keeps the dictated text, as its contents cannot return.
  // The loan must not outlive the clipboard.
  Result<std::unique_ptr<shell::ClipboardLoan>> lend_text(std::string_view text) override;

  struct State;

 private:
  explicit WaylandClipboard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orlune::platform::linux
