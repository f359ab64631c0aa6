// A page that rests while its window is hidden. A program that lives hidden most of the day
// (started with the session, watching in the background) need not keep a whole interface in
// memory meanwhile: asked by its page, the window's web process ends, taking everything the
// page held with it, and a light resting document runs in a new one. Shown again, the window
// shows a picture of the page as it was at once, loads the page again beneath it, and takes the
// picture away when the page says it is ready (or after a short bound).
//
// Threading: event-loop thread only.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <string>

#include "shell/native_window.h"
#include "shell/owned.h"
#include "shell/timer.h"
#include "shell/web_view.h"

namespace shell {

// How long the picture may cover a page that never says it is ready.
inline constexpr std::chrono::milliseconds rest_cover_wait{3000};

class PageRest {
 public:
  PageRest(NativeWindow& window, WebView& view,
           std::chrono::milliseconds cover_wait = rest_cover_wait);
  ~PageRest();
  PageRest(const PageRest&) = delete;
  PageRest& operator=(const PageRest&) = delete;

  // Rests the hidden window's page: takes its picture, then loads `resting` (an asset origin
  // address) in a new web process. Shown again, the window loads `resume` under the picture.
  // Refused while the window shows or the page already rests.
  std::expected<void, std::string> rest(std::string resting, std::string resume);
  // The page has drawn its screen: the picture goes. Nothing unless waking.
  void awake();
  // Before the window shows: a resting page wakes; a rest still taking its picture is called off.
  void before_show();
  bool resting() const { return state_ == State::resting; }

 private:
  enum class State { awake, taking_picture, resting, waking };
  static void on_picture(GObject* source, GAsyncResult* result, gpointer self);
  void pictured(Owned<cairo_surface_t, &cairo_surface_destroy> picture);
  void resume();

  NativeWindow& window_;
  WebView& view_;
  std::chrono::milliseconds cover_wait_;
  State state_ = State::awake;
  std::string resting_, resume_;
  bool resumed_ = false;  // the resume address has been loaded since the last wake began
  Owned<cairo_surface_t, &cairo_surface_destroy> picture_;
  Owned<GCancellable> picturing_;
  Timer cover_timer_;
};

}  // namespace shell
