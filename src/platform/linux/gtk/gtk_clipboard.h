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
  explicit GtkClipboard(Ref<shell::MainThread> main) : main_(std::move(main)) {}
  Status set_text(std::string_view text) override;

 private:
  Ref<shell::MainThread> main_;
};

}  // namespace orlune::platform::linux
