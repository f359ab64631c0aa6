// The one owning pointer for GLib references: GObjects and the reference-counted or boxed types
// that bring their own release function.
#pragma once

#include <glib-object.h>

#include <memory>

namespace shell {

template <auto release>
struct Releaser {
  template <class T>
  void operator()(T* pointer) const {
    if (pointer != nullptr) release(pointer);
  }
};

// Owns one reference; `release` defaults to g_object_unref.
template <class T, auto release = &g_object_unref>
using Owned = std::unique_ptr<T, Releaser<release>>;

// Takes over a reference the caller already holds (a "transfer full" return value).
template <class T>
Owned<T> adopt(T* pointer) {
  return Owned<T>(pointer);
}

// Takes a new reference of a GObject the caller only borrows.
template <class T>
Owned<T> retain(T* pointer) {
  return Owned<T>(pointer != nullptr ? static_cast<T*>(g_object_ref(pointer)) : nullptr);
}

}  // namespace shell
