/*
 * Tracks at most one open sign-in attempt and one held token, both guarded by one mutex because
 * each call reads and changes them as one step.
 */
#include "app/sign_in.h"

#include <utility>

namespace orlune::app {

SignInStart SignInGate::start() {
  std::lock_guard lock(mutex_);
  SignInStart start{.attempt = {.id = ++last_attempt_, .started = now()}, .replaced = open_};
  open_ = start.attempt;
  return start;
}

// With attempt 1 open, start() opens 2 and remembers 1; abandoning 2 reopens 1, unless attempt 3
// has since taken its place.
void SignInGate::abandon(const SignInStart& start) {
  std::lock_guard lock(mutex_);
  if (open_ && open_->id == start.attempt.id) open_ = start.replaced;
}

bool SignInGate::expire(std::uint64_t attempt) {
  std::lock_guard lock(mutex_);
  if (!open_ || open_->id != attempt) return false;
  open_.reset();
  return true;
}

bool SignInGate::within_window_locked() {
  return open_ && now() - open_->started <= kSignInWindow;
}

bool SignInGate::take_answer() {
  // The window is checked before the reset, and even a late answer closes the attempt.
  std::lock_guard lock(mutex_);
  bool answered = within_window_locked();
  open_.reset();
  return answered;
}

bool SignInGate::expecting_answer() {
  std::lock_guard lock(mutex_);
  return within_window_locked();
}

void SignInGate::hold(std::string token) {
  std::lock_guard lock(mutex_);
  held_ = std::move(token);
}

std::optional<std::string> SignInGate::take_held() {
  std::lock_guard lock(mutex_);
  return std::exchange(held_, std::nullopt);
}

bool SignInGate::holding() {
  std::lock_guard lock(mutex_);
  return held_.has_value();
}

}  // namespace orlune::app
