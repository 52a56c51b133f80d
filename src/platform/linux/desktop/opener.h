#pragma once

#include "base/ref.h"
#include "shell/desktop.h"
#include "shell/main_thread.h"

namespace orlune::platform::linux {

// Opens URLs in the desktop's default handler for their scheme (GIO), on the UI thread.
class DesktopOpener final : public shell::Opener {
 public:
  explicit DesktopOpener(Ref<shell::MainThread> main) : main_(std::move(main)) {}
  Status open_url(std::string_view url) override;

 private:
  Ref<shell::MainThread> main_;
};

}  // namespace orlune::platform::linux
