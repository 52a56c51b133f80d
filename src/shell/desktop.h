#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"

namespace orlune::shell {

// Opens a URL in the desktop's default handler without waiting for it.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(std::string_view url) = 0;
};

// The CLIPBOARD selection. Callable from any thread; returns once the text is set.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Status set_text(std::string_view text) = 0;
};

// One synthesiser per paste; dropping it releases its display connection.
class KeySynthesizer {
 public:
  virtual ~KeySynthesizer() = default;
  virtual Status press_control() = 0;
  virtual Status click_v() = 0;  // the key that types "v" in the current layout
  virtual Status release_control() = 0;
};

class KeySynthesizerFactory {
 public:
  virtual ~KeySynthesizerFactory() = default;
  virtual Result<std::unique_ptr<KeySynthesizer>> create() = 0;
  // True where a failed paste means the desktop withheld the keystroke (a remote-input portal
  // that is missing or was refused): the run then reports the text as copied, not pasted.
  virtual bool failure_is_refusal() const { return false; }
};

}  // namespace orlune::shell
