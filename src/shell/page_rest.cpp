#include "shell/page_rest.h"

#include <utility>

namespace shell {

PageRest::PageRest(NativeWindow& window, WebView& view, std::chrono::milliseconds cover_wait)
    : window_(window), view_(view), cover_wait_(cover_wait) {
  window_.set_before_show([this] { before_show(); });
}

PageRest::~PageRest() {
  window_.set_before_show(nullptr);
  window_.uncover();
  if (picturing_) g_cancellable_cancel(picturing_.get());
}

std::expected<void, std::string> PageRest::rest(std::string resting, std::string resume) {
  auto visible = window_.is_visible();
  if (!visible) return std::unexpected(visible.error());
  if (*visible) return std::unexpected("the window shows: its page cannot rest");
  if (state_ != State::awake) return std::unexpected("the page rests already");
  WebKitWebView* view = view_.view();
  if (view == nullptr) return std::unexpected("the window has no page");
  resting_ = std::move(resting);
  resume_ = std::move(resume);
  state_ = State::taking_picture;
  picturing_ = adopt(g_cancellable_new());
  // The whole document: a hidden view has no visible region. The interface's document is the
  // window's size.
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, picturing_.get(), on_picture, this);
  return {};
}

void PageRest::on_picture(GObject* source, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  Owned<cairo_surface_t, &cairo_surface_destroy> picture(
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error));
  // Cancelled only as the rest ends with its window: `self` is gone then.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  static_cast<PageRest*>(self)->pictured(std::move(picture));
}

void PageRest::pictured(Owned<cairo_surface_t, &cairo_surface_destroy> picture) {
  picturing_.reset();
  // Shown meanwhile, or no picture to show when it is: the page stays as it is.
  if (state_ != State::taking_picture || picture == nullptr ||
      cairo_surface_status(picture.get()) != CAIRO_STATUS_SUCCESS) {
    if (state_ == State::taking_picture) state_ = State::awake;
    return;
  }
  picture_ = std::move(picture);
  state_ = State::resting;
  view_.load_in_new_process(resting_);
}

void PageRest::before_show() {
  if (state_ == State::taking_picture) {
    state_ = State::awake;
    return;
  }
  if (state_ != State::resting) return;
  state_ = State::waking;
  // The page loads once the picture is on screen, so that nothing holds up that first frame.
  resumed_ = false;
  window_.cover(std::move(picture_), [this] { resume(); });
  cover_timer_.start(static_cast<std::uint64_t>(cover_wait_.count()), [this] {
    awake();
    return false;
  });
}

void PageRest::resume() {
  if (!std::exchange(resumed_, true)) view_.load(resume_);
}

void PageRest::awake() {
  if (state_ != State::waking) return;
  state_ = State::awake;
  cover_timer_.stop();
  window_.uncover();
  // Hidden again before the picture was drawn, the page still loads.
  resume();
}

}  // namespace shell
