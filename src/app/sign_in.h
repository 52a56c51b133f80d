#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orlune::app {

// How long after open_login a token link counts as the answer to it. A Google sign-in with
// an account picker, a consent page and a second factor on the phone takes a few minutes at
// most; ten leave room for a slow one while keeping short the time in which a link that any
// web page can open is taken without asking.
inline constexpr std::chrono::minutes kSignInWindow{10};

// Which token links the user asked for. open_login runs on the command thread and links
// arrive on the UI thread, hence the lock.
struct SignInGate {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };

  // open_login is about to open the browser.
  void started();
  // True when a sign-in started within kSignInWindow and no token has answered it yet; the
  // answer ends it, so a second link needs the user's word.
  bool take_answer();
  // True while a sign-in started within kSignInWindow, without ending it.
  bool expecting_answer();

  // A token from a link nobody asked for, kept until the user accepts or declines it; a newer
  // link replaces it.
  void hold(std::string token);
  std::optional<std::string> take_held();
  bool holding();

 private:
  bool within_window_locked();

  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> started_;
  std::optional<std::string> held_;
};

}  // namespace orlune::app
