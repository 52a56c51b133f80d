#pragma once

#include "shell/desktop.h"

namespace orlune::linux_shell {

// Synthetic key events through the X server's XTEST extension, one display connection per
// synthesiser.
class XTestKeySynthesis final : public shell::KeySynthesis {
 public:
  Result<std::unique_ptr<shell::KeySynthesizer>> create() override;
};

}  // namespace orlune::linux_shell
