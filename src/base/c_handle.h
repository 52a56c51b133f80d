#pragma once

#include <memory>

namespace orlune {

// An owner of a C library's handle that frees it with the library's own function:
//   using ContextPtr = CHandle<pa_context, pa_context_unref>;
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

template <typename T, auto Free>
using CHandle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace orlune
