#pragma once

#include "shell/desktop.h"

namespace orlune::platform::linux {

// Synthetic key events through the X server's XTEST extension, one display connection per
// synthesiser.
class XTestKeySynthesizerFactory final : public shell::KeySynthesizerFactory {
 public:
  Result<std::unique_ptr<shell::KeySynthesizer>> create() override;
};

}  // namespace orlune::platform::linux
