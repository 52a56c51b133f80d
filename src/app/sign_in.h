#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"

namespace orlune::app {

// How long after open_login a token link counts as the answer to it. A Google sign-in with
// an account picker, a consent page and a second factor on the phone takes a few minutes at
// most; ten leave room for a slow one while keeping short the time in which a link that any
// web page can open is taken without asking. Counted on BootClock: a laptop shut in the
// middle does not stretch it.
inline constexpr std::chrono::minutes kSignInWindow{10};

// One press of the sign-in button.
struct SignInAttempt {
  std::uint64_t id = 0;
  BootClock::time_point started;
};

// What SignInGate::start did: the attempt it opened and the one it replaced.
struct SignInStart {
  SignInAttempt attempt;
  std::optional<SignInAttempt> replaced;
};

// Which token links the user asked for. open_login runs on the command thread and links
// arrive on the UI thread, hence the lock.
struct SignInGate {
  std::function<BootClock::time_point()> now = BootClock::now;

  // open_login is about to open the browser.
  SignInStart start();
  // The browser could not be opened: what `start` did is undone, unless a link has answered
  // the attempt meanwhile.
  void abandon(const SignInStart& start);
  // The attempt's window has passed: true when it was still open, which ends it.
  bool expire(std::uint64_t attempt);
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
  std::uint64_t last_attempt_ = 0;
  std::optional<SignInAttempt> open_;
  std::optional<std::string> held_;
};

}  // namespace orlune::app
