// Carries a C++ callable (or any value) through a GLib C call's user data: the value lives on
// the heap until GLib drops it, and an asynchronous call's callback runs exactly once.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <utility>

namespace shell {

// User data and its destroy notify, for calls that take both (g_timeout_add_full, ...).
struct CarriedData {
  gpointer data;
  GDestroyNotify destroy;
};

template <class T>
CarriedData carry(T value) {
  return {new T(std::move(value)), [](gpointer data) { delete static_cast<T*>(data); }};
}

template <class T>
T& carried(gpointer data) {
  return *static_cast<T*>(data);
}

// A GAsyncReadyCallback and its user data: `done` runs once with the finished operation's
// source and result, and is freed right after.
using AsyncDone = std::move_only_function<void(GObject* source, GAsyncResult* result)>;

struct AsyncCallback {
  GAsyncReadyCallback callback;
  gpointer data;
};

inline AsyncCallback async_callback(AsyncDone done) {
  return {[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<AsyncDone> once(static_cast<AsyncDone*>(data));
            (*once)(source, result);
          },
          new AsyncDone(std::move(done))};
}

}  // namespace shell
