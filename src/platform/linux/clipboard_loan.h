#pragma once

#include <chrono>
#include <string_view>

// What the clipboards that lend the text to a paste (X11's through GTK, Wayland's through
// data-control) agree on.
namespace orlune::platform::linux::clipboard_loan {

// How long the earlier owner may take to hand over its contents.
inline constexpr std::chrono::seconds kSaveLimit{2};
// The earlier contents return this long after the paste target's read: further reads of one
// paste (some targets ask for two types) come within it.
inline constexpr std::chrono::milliseconds kReadSettle{100};

// The types worth keeping: text, under its MIME and its X11 names.
inline bool is_text_type(std::string_view name) {
  return name.starts_with("text/") || name == "UTF8_STRING" || name == "STRING" || name == "TEXT" ||
         name == "COMPOUND_TEXT";
}

}  // namespace orlune::platform::linux::clipboard_loan
