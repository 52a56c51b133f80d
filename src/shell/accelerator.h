#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "shell/hotkeys.h"

namespace orlune::shell {

// Parses accelerator text such as "Ctrl+Alt+R" or "F9": modifier names and exactly one key
// name joined by "+", letter case and spaces around each name ignored.
Result<Hotkey> parse_accelerator(std::string_view text);

// The id the hotkey service reports for a combination: equal combinations, equal ids.
std::uint32_t hotkey_id(const Hotkey& hotkey);

}  // namespace orlune::shell
