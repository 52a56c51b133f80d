#pragma once

#include <concepts>
#include <cstdlib>
#include <memory>
#include <utility>

namespace orlune {

// A shared owner that is never null: built only from an object that exists, it has no empty
// state, so code that holds one never checks it. Building one from a null pointer is a wiring
// mistake of the program itself and ends it at once.
template <typename T>
class Ref {
 public:
  template <typename U>
  requires std::convertible_to<U*, T*> Ref(
      std::shared_ptr<U> object)  // NOLINT(google-explicit-constructor): a checked widening
      : object_(std::move(object)) {
    if (!object_) std::abort();
  }
  template <typename U>
  requires std::convertible_to<U*, T*> Ref(const Ref<U>& other)
      : object_(other.shared()) {}  // NOLINT(google-explicit-constructor)

  T* operator->() const { return object_.get(); }
  T& operator*() const { return *object_; }
  operator T&() const { return *object_; }  // NOLINT(google-explicit-constructor)
  const std::shared_ptr<T>& shared() const { return object_; }

 private:
  std::shared_ptr<T> object_;
};

template <typename T, typename... Args>
Ref<T> make_ref(Args&&... args) {
  return Ref<T>(std::make_shared<T>(std::forward<Args>(args)...));
}

}  // namespace orlune
