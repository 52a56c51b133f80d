#pragma once

#include <functional>
#include <string_view>

#include "shell/result.h"

namespace orlune::shell {

// Opens a URL in the desktop's default handler without waiting for it.
struct Opener {
  std::function<Status(std::string_view url)> open_url;
};

// The CLIPBOARD selection. Callable from any thread; returns once the text is set.
struct Clipboard {
  std::function<Status(std::string_view text)> set_text;
};

// One synthesiser per paste; dropping it releases its display connection.
struct KeySynthesizer {
  std::function<Status()> press_control;
  std::function<Status()> click_v;  // the key that types "v" in the current layout
  std::function<Status()> release_control;
};

struct KeySynthesis {
  std::function<Result<KeySynthesizer>()> create;
};

}  // namespace orlune::shell
