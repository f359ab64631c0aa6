// Which addresses count as the application's own page: the navigation policy and the origin
// check of page calls both rest on this. And the report of a document's first painted frame,
// on which its window waits before it maps: real WebKit views on the test's display.
#include "shell/web_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "shell/main_thread.h"
#include "shell/native_window.h"
#include "shell/owned.h"
#include "shell/page_rest.h"
#include "shell/software_gl.h"

namespace {

using namespace std::chrono_literals;

// The views paint as the program's would on this machine: the policy is decided before any web
// context exists, as the program decides it at its start.
const bool painting_policy_decided = [] {
  shell::decide_painting_policy(shell::software_gl_only(), shell::first_render_node("/dev/dri"));
  return true;
}();

// Page names of no program in particular: the shell knows none of its own.
constexpr shell::PageNames names = {"app", "app", "appFirstFrame", "__appHost",
                                    "data-app-drag-region"};

TEST(AssetAddress, OnlyTheAssetOriginItselfIsOurs) {
  struct Case {
    std::string_view address;
    bool ours;
  };
  for (auto [address, ours] : std::initializer_list<Case>{
           {"app://localhost", true},
           {"app://localhost/", true},
           {"app://localhost/index.html?tab=plans#top", true},
           {"app://localhost?x", true},
           {"app://localhost#x", true},
           {"app://localhost.evil.example/", false},
           {"app://localhost@evil.example/", false},
           {"app://localhost:8080/", false},
           {"app://localhostx/", false},
           {"app://other/", false},
           {"velto://localhost/", false},  // another program's origin
           {"http://localhost/", false},
           {"data:text/html,<p>", false},
           {"about:blank", false},
           {"about:srcdoc", false},
           {"", false},
       })
    EXPECT_EQ(shell::is_asset_address(names, address), ours) << address;
}

TEST(AssetAddress, TheDocumentLivesUnderTheOrigin) {
  EXPECT_EQ(shell::document_address(names, "index.html"), "app://localhost/index.html");
  EXPECT_EQ(shell::document_address(names, "/servers"), "app://localhost/servers");
  EXPECT_TRUE(shell::is_asset_address(names, shell::document_address(names, "index.html")));
}

// A page names the page to rest in and the one to wake at: only plain paths of its own origin.
TEST(AssetAddress, APagePathStaysAPathUnderTheOrigin) {
  for (std::string_view path : {"rest.html", "index.html", "index.html?tab=offers",
                                "index.html?tab=a%20b&x=1", "assets/page-1_a.html", "index.html?"})
    EXPECT_EQ(shell::page_address(names, path), shell::document_address(names, path)) << path;
  for (std::string_view path :
       {"", "/index.html", "//evil.example/", "../index.html", "assets/../index.html",
        "index.html#top", "https://evil.example/", "app://localhost/index.html", "?tab=x",
        "index.html?next=/servers", "index html", "index.html?tab=\"x\"", "index.html\n",
        "r\xc3\xa9st.html"}) {
    auto address = shell::page_address(names, path);
    ASSERT_FALSE(address.has_value()) << path;
    EXPECT_TRUE(address.error().starts_with("a page path")) << address.error();
  }
  EXPECT_FALSE(shell::page_address(names, std::string(201, 'a')).has_value());
  EXPECT_TRUE(shell::page_address(names, std::string(200, 'a')).has_value());
}

}  // namespace

namespace {

// Runs the event loop until `condition` holds or `timeout` passes; answers whether it held.
bool loop_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// A web context whose asset scheme answers the document with `page`, or, with no page, never
// answers at all (the requests stay open until the context goes).
class DocumentServer {
 public:
  explicit DocumentServer(std::optional<std::string> page) : page_(std::move(page)) {
    webkit_web_context_register_uri_scheme(context_.get(), std::string(names.scheme).c_str(),
                                           &DocumentServer::serve, this, nullptr);
  }
  ~DocumentServer() {
    for (auto& request : held_) {
      g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "closed");
      webkit_uri_scheme_request_finish_error(request.get(), error);
    }
  }
  DocumentServer(const DocumentServer&) = delete;
  DocumentServer& operator=(const DocumentServer&) = delete;
  WebKitWebContext* context() const { return context_.get(); }

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<DocumentServer*>(data);
    if (!self->page_) {
      self->held_.push_back(shell::retain(request));
      return;
    }
    g_autoptr(GInputStream) stream =
        g_memory_input_stream_new_from_data(self->page_->data(), self->page_->size(), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(self->page_->size()),
                                     "text/html");
  }

  std::optional<std::string> page_;
  shell::Owned<WebKitWebContext> context_{webkit_web_context_new_ephemeral()};
  std::vector<shell::Owned<WebKitURISchemeRequest>> held_;
};

class FirstFrame : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    shell::set_main_thread();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  // The window and its view as the application assembles them, on a document server that
  // answers `page` (or nothing), waiting `wait` at most for the first frame.
  void open(std::optional<std::string> page, std::chrono::milliseconds wait) {
    server_ = std::make_unique<DocumentServer>(std::move(page));
    settings_.label = "main";
    settings_.url = "index.html";
    settings_.title = "first frame test";
    settings_.width = 480;
    settings_.height = 320;
    settings_.visible = false;
    settings_.background_color = {8, 8, 11, 255};
    window_ = std::make_unique<shell::NativeWindow>(settings_, shell::AppIdentity{}, nullptr, wait);
    shell::NativeWindow* native = window_.get();
    view_ = std::make_unique<shell::WebView>(settings_, names, server_->context(), content_.get(),
                                             false, nullptr, nullptr, [this, native] {
                                               ++reports_;
                                               if (reports_ == 1)
                                                 centre_at_first_report_ = centre_pixel();
                                               native->content_painted();
                                             });
    window_->set_content(view_->widget());
    ASSERT_TRUE(window_->show());
  }
  bool mapped() const { return gtk_widget_get_mapped(GTK_WIDGET(window_->gtk_window())) != FALSE; }

  // What the view would draw now at its centre (0xRRGGBB).
  std::uint32_t centre_pixel() const {
    GtkWidget* widget = view_->widget();
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    shell::Owned<cairo_surface_t, &cairo_surface_destroy> surface{
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)};
    cairo_t* cr = cairo_create(surface.get());
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    const auto* row =
        cairo_image_surface_get_data(surface.get()) +
        static_cast<std::ptrdiff_t>(height / 2) * cairo_image_surface_get_stride(surface.get());
    return reinterpret_cast<const std::uint32_t*>(row)[width / 2] & 0xffffffU;
  }

  void TearDown() override {
    view_.reset();
    window_.reset();
  }

  shell::WindowSettings settings_;
  std::unique_ptr<DocumentServer> server_;  // outlives the view that asks it
  shell::Owned<WebKitUserContentManager> content_{webkit_user_content_manager_new()};
  std::unique_ptr<shell::NativeWindow> window_;
  std::unique_ptr<shell::WebView> view_;
  int reports_ = 0;
  std::uint32_t centre_at_first_report_ = 0;
};

TEST_F(FirstFrame, TheDocumentsFirstFrameMapsTheWindow) {
  open("<!doctype html><body style=\"margin:0;background:#a093ff\"><h1>velto</h1></body>",
       1h);  // no bound within the test: only the report can map the window
  EXPECT_FALSE(mapped());
  ASSERT_TRUE(loop_until([&] { return reports_ > 0; })) << "the document never reported";
  EXPECT_TRUE(loop_until([&] { return mapped(); })) << "reported, but the window stayed unmapped";
  EXPECT_FALSE(window_->content_staged());
  EXPECT_EQ(gtk_widget_get_toplevel(view_->widget()), GTK_WIDGET(window_->gtk_window()));
  EXPECT_EQ(reports_, 1);
  // The report comes once the frame is in the view: the window maps on the page, never on its
  // own background.
  EXPECT_EQ(centre_at_first_report_, 0xa093ffU) << std::hex << centre_at_first_report_;
}

TEST_F(FirstFrame, AWindowWhoseDocumentNeverArrivesShowsAfterTheBound) {
  open(std::nullopt, 300ms);
  ASSERT_TRUE(loop_until([&] { return mapped(); })) << "the window never showed";
  EXPECT_EQ(reports_, 0);
  EXPECT_FALSE(window_->content_staged());
}

// A hidden window's page at rest, on real views: the picture, the resting document, the wake
// under the picture and its end.
class Rest : public FirstFrame {
 protected:
  void open_rested(std::chrono::milliseconds cover_wait = 1h) {
    open("<!doctype html><body style=\"margin:0;background:#a093ff\"><h1>velto</h1></body>", 1h);
    ASSERT_TRUE(loop_until([&] { return mapped(); }));
    rest_ = std::make_unique<shell::PageRest>(*window_, *view_, cover_wait);
    ASSERT_TRUE(window_->hide());
  }
  std::string uri() const {
    const char* uri = webkit_web_view_get_uri(view_->view());
    return uri != nullptr ? uri : "";
  }
  void TearDown() override {
    rest_.reset();
    FirstFrame::TearDown();
  }
  std::unique_ptr<shell::PageRest> rest_;
};

TEST_F(Rest, TheRestingPageRunsUntilShownThenThePageLoadsUnderItsPicture) {
  open_rested();
  ASSERT_TRUE(rest_->rest("app://localhost/rest.html", "app://localhost/index.html?tab=offers"));
  EXPECT_FALSE(rest_->rest("app://localhost/rest.html", "app://localhost/index.html"));
  ASSERT_TRUE(loop_until([&] { return rest_->resting(); })) << "no picture was taken";
  ASSERT_TRUE(loop_until([&] { return uri() == "app://localhost/rest.html"; })) << uri();

  ASSERT_TRUE(window_->show());
  EXPECT_TRUE(window_->covered());
  ASSERT_TRUE(loop_until([&] { return uri() == "app://localhost/index.html?tab=offers"; }))
      << uri();
  EXPECT_TRUE(window_->covered()) << "the picture stays until the page says it is ready";
  rest_->awake();
  EXPECT_FALSE(window_->covered());
  EXPECT_FALSE(rest_->resting());
  // Awake again, it may rest again.
  ASSERT_TRUE(window_->hide());
  EXPECT_TRUE(rest_->rest("app://localhost/rest.html", "app://localhost/index.html"));
}

TEST_F(Rest, AWindowShownWhileThePictureIsTakenKeepsItsPage) {
  open_rested();
  ASSERT_TRUE(rest_->rest("app://localhost/rest.html", "app://localhost/index.html?tab=offers"));
  ASSERT_TRUE(window_->show());
  // Long enough for the picture to arrive: the page stays.
  loop_until([] { return false; }, 1500ms);
  EXPECT_FALSE(rest_->resting());
  EXPECT_FALSE(window_->covered());
  EXPECT_EQ(uri(), "app://localhost/index.html");
}

TEST_F(Rest, AShownWindowsPageDoesNotRest) {
  open_rested();
  ASSERT_TRUE(window_->show());
  auto refused = rest_->rest("app://localhost/rest.html", "app://localhost/index.html");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the window shows: its page cannot rest");
}

TEST_F(Rest, APageThatNeverSaysItIsReadyIsUncoveredAfterTheBound) {
  open_rested(300ms);
  ASSERT_TRUE(rest_->rest("app://localhost/rest.html", "app://localhost/index.html"));
  ASSERT_TRUE(loop_until([&] { return rest_->resting(); }));
  ASSERT_TRUE(window_->show());
  EXPECT_TRUE(window_->covered());
  EXPECT_TRUE(loop_until([&] { return !window_->covered(); })) << "the picture never went";
  EXPECT_EQ(uri(), "app://localhost/index.html");
}

}  // namespace
