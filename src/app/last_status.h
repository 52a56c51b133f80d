#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "tray/dictation_state.h"

namespace orlune::app {

// The status line the setup step sends once at start.
inline constexpr std::string_view kStartIdleMessage =
    "Idle \xE2\x80\x94 press the hotkey to record";

// The newest status sent, for a page that starts after it was sent (the window's page is
// released while hidden and made afresh when shown). emit_status writes it from any thread.
struct LastStatus {
  struct Entry {
    tray::DictationState state = tray::DictationState::Idle;
    std::string message;
  };

  void set(tray::DictationState state, std::string message) {
    std::lock_guard lock(mutex_);
    entry_ = Entry{state, std::move(message)};
  }
  Entry get() {
    std::lock_guard lock(mutex_);
    return entry_;
  }

 private:
  std::mutex mutex_;
  Entry entry_{tray::DictationState::Idle, std::string(kStartIdleMessage)};
};

}  // namespace orlune::app
