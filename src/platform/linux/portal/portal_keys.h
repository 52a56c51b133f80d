#pragma once

#include <filesystem>
#include <memory>

#include "base/ref.h"
#include "shell/desktop.h"
#include "shell/main_thread.h"

namespace orlune::platform::linux {

// The paste keystroke through the desktop's RemoteDesktop portal (Wayland sessions), keyboard
// device only. The session is started on the first paste and kept for the process; the
// desktop's answer, consent or refusal, holds for the process too, and a granted consent is
// remembered across launches through the restore token kept in `token_file`.
class PortalKeySynthesizerFactory final : public shell::KeySynthesizerFactory {
 public:
  PortalKeySynthesizerFactory(Ref<shell::MainThread> main, std::filesystem::path token_file);
  ~PortalKeySynthesizerFactory() override;
  Result<std::unique_ptr<shell::KeySynthesizer>> create() override;
  bool failure_is_refusal() const override { return true; }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orlune::platform::linux
