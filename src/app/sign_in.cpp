#include "app/sign_in.h"

#include <utility>

namespace orlune::app {

void SignInGate::started() {
  std::lock_guard lock(mutex_);
  started_ = now();
}

bool SignInGate::within_window_locked() {
  return started_ && now() - *started_ <= kSignInWindow;
}

bool SignInGate::take_answer() {
  std::lock_guard lock(mutex_);
  bool answered = within_window_locked();
  started_.reset();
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
