// "http": the page's HTTP requests, on libsoup 3, limited to the addresses of the HTTP scope
// (redirects included). Requests and response bodies are resources the page holds by handle:
//   fetch(clientConfig) -> request handle; fetch_send(rid) -> response with a body handle;
//   fetch_read_body(rid) -> {data (base64), done}; fetch_cancel / fetch_cancel_body(rid).
// Cookies persist in "<data directory>/.cookies", readable by the user only.
#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/application.h"
#include "shell/arguments.h"
#include "shell/carried.h"
#include "shell/http_headers.h"
#include "shell/owned.h"
#include "shell/services.h"
#include "shell/url_scope.h"

namespace shell {
namespace {

// The most one fetch_read_body answer carries; a read may return fewer bytes. A full chunk becomes
// 87384 base64 characters.
constexpr gsize body_chunk_bytes = 64 * 1024;

std::string scope_refusal(std::string_view url);

// A request the page holds by handle. A redirect is followed only while it stays inside the
// scope that admitted the request.
struct FetchRequest final : Resource {
  Owned<SoupMessage> message;
  Owned<GCancellable> cancellable = adopt(g_cancellable_new());
  // Borrowed from the call's permission and read again whenever the message restarts, so it must
  // outlive the request.
  const UrlScope* scope;
  bool sent = false;
  std::string refusal;  // set when a redirect leaves the scope
  FetchRequest(Owned<SoupMessage> m, const UrlScope* s) : message(std::move(m)), scope(s) {
    // The handler gets a bare pointer to this object. The message is reference counted and can
    // outlive the request, which is why the destructor disconnects it.
    g_signal_connect(message.get(), "restarted", G_CALLBACK(on_restarted), this);
  }
  ~FetchRequest() override { g_signal_handlers_disconnect_by_data(message.get(), this); }
  // libsoup emits this signal when it sends the message again, after a redirect or for
  // authentication, and the message's URI is by then the new target. The refusal is recorded
  // before the cancel, so that the completion callback in send() finds the reason and not just a
  // cancellation error.
  static void on_restarted(SoupMessage* restarted, gpointer data) {
    auto* request = static_cast<FetchRequest*>(data);
    g_autofree char* target = g_uri_to_string(soup_message_get_uri(restarted));
    if (!url_in_scope(*request->scope, target)) {
      request->refusal = scope_refusal(target);
      g_cancellable_cancel(request->cancellable.get());
    }
  }
};

// A response body the page reads piece by piece. The stream is closed when the last reference
// goes; a read in progress holds one of its own, so the stream stays valid until that read
// completes.
struct FetchBody final : Resource {
  Owned<GInputStream> stream;
  Owned<GCancellable> cancellable = adopt(g_cancellable_new());
  explicit FetchBody(Owned<GInputStream> s) : stream(std::move(s)) {}
  ~FetchBody() override {
    g_cancellable_cancel(cancellable.get());
    g_input_stream_close(stream.get(), nullptr, nullptr);
  }
};

std::string scope_refusal(std::string_view url) {
  return "url not allowed on the configured scope: " + std::string(url);
}

// The returned string is copied from GLib's buffer before g_autofree releases it.
std::string base64(const void* data, gsize size) {
  g_autofree char* text = g_base64_encode(static_cast<const guchar*>(data), size);
  return text;
}

class HttpService final : public Service {
 public:
  std::string_view name() const override { return "http"; }

  std::expected<void, std::string> start(Application& app) override {
    auto directory = app.data_directory();
    if (!directory) return std::unexpected(directory.error());
    auto jar_path = *directory / ".cookies";
    // Create the cookie file private before libsoup writes session cookies into it.
    int fd = ::open(jar_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Without a usable cookie file the service does not start. O_CREAT applies its mode only to a
    // new file; the fchmod below also narrows a file that already existed.
    if (fd < 0)
      return std::unexpected("cannot create " + jar_path.string() + ": " + g_strerror(errno));
    ::fchmod(fd, 0600);
    ::close(fd);
    auto user_agent = std::string(app.config().identity.package_name) + "/" +
                      std::string(app.config().identity.version);
    // The interface reads servers, orders and the catalogue side by side: libsoup's default of
    // two connections per host would queue them all behind one stalled request.
    session_ = adopt(soup_session_new_with_options("user-agent", user_agent.c_str(),
                                                   "max-conns-per-host", 6, nullptr));
    // FALSE means not read-only, so cookie changes are written back to the file. The session keeps
    // its own reference to the jar, and the local one can go at the end of the scope.
    g_autoptr(SoupCookieJar) jar = soup_cookie_jar_text_new(jar_path.c_str(), FALSE);
    soup_session_add_feature(session_.get(), SOUP_SESSION_FEATURE(jar));
    return {};
  }

  void call(Application& app, const Call& call, Reply reply) override {
    auto& op = call.operation;
    if (op == "fetch") return reply(fetch(app, call));
    if (op == "fetch_send") return send(app, call, std::move(reply));
    if (op == "fetch_read_body") return read_body(app, call, std::move(reply));
    if (op == "fetch_cancel") {
      auto request =
          resource_argument<FetchRequest>(app.resources(), call.args, op, "rid", "request");
      if (!request) return reply(std::unexpected(request.error()));
      g_cancellable_cancel((*request)->cancellable.get());
      app.resources().close(request->handle);
      return reply(nullptr);
    }
    if (op == "fetch_cancel_body") {
      auto body = resource_argument<FetchBody>(app.resources(), call.args, op, "rid",
                                               "response body", Lookup::take);
      if (!body) return reply(std::unexpected(body.error()));
      return reply(nullptr);
    }
    reply(unknown_operation(call));
  }

 private:
  // Refuses by default: a call without a permission, or with a permission that has no scope,
  // reaches no address.
  static bool in_scope(const Call& call, std::string_view url) {
    return call.permission != nullptr && call.permission->scope != nullptr &&
           url_in_scope(*call.permission->scope, url);
  }

  // Only builds the request; nothing is sent here. The handle is created last, so an early return
  // destroys the half-built request and leaves nothing in the resource table.
  CallResult fetch(Application& app, const Call& call) {
    auto config = call.args.find("clientConfig");
    if (config == call.args.end() || !config->is_object())
      return std::unexpected(argument_error("fetch", "clientConfig", "an object"));
    auto url = string_argument(*config, "fetch", "url");
    if (!url) return std::unexpected(url.error());
    auto parsed = parse_url(*url);
    if (!parsed || !in_scope(call, *url)) return std::unexpected(scope_refusal(*url));

    std::string method = "GET";
    if (config->contains("method")) {
      auto given = string_argument(*config, "fetch", "method");
      // A method is a token like a header name: "PATCH" passes, "GET /x" fails on its space.
      if (!given || !is_header_name(*given))
        return std::unexpected(argument_error("fetch", "method", "an HTTP method"));
      method = *given;
    }
    auto message = adopt(soup_message_new(method.c_str(), parsed->to_string().c_str()));
    if (message == nullptr) return std::unexpected(scope_refusal(*url));
    // Taken before the move below empties `message`; the request keeps the object alive.
    SoupMessage* built = message.get();
    auto request = std::make_shared<FetchRequest>(std::move(message), call.permission->scope);

    SoupMessageHeaders* headers = soup_message_get_request_headers(built);
    if (auto list = config->find("headers"); list != config->end() && !list->is_null()) {
      if (!list->is_array())
        return std::unexpected(argument_error("fetch", "headers", "[[name, value], ...]"));
      for (auto& pair : *list) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          return std::unexpected(argument_error("fetch", "headers", "[[name, value], ...]"));
        auto& header = pair[0].get_ref<const std::string&>();
        auto& value = pair[1].get_ref<const std::string&>();
        if (!is_header_name(header) || !is_header_value(value))
          return std::unexpected("invalid header " + header);
        // Appended, not replaced: a name given twice is sent twice.
        soup_message_headers_append(headers, header.c_str(), value.c_str());
      }
    }
    if (auto data = config->find("data"); data != config->end() && !data->is_null()) {
      if (!data->is_string())
        return std::unexpected(argument_error("fetch", "data", "base64 text or null"));
      gsize size = 0;
      guchar* bytes = g_base64_decode(data->get_ref<const std::string&>().c_str(), &size);
      // The GBytes takes over the decoded buffer without copying it. The null content type leaves
      // a Content-Type from the page's headers as it is.
      g_autoptr(GBytes) body = g_bytes_new_take(bytes, size);
      soup_message_set_request_body_from_bytes(built, nullptr, body);
    }
    return app.resources().add(std::move(request));
  }

  void send(Application& app, const Call& call, Reply reply) {
    auto held =
        resource_argument<FetchRequest>(app.resources(), call.args, "fetch_send", "rid", "request");
    if (!held) return reply(std::unexpected(held.error()));
    auto handle = held->handle;
    auto request = held->resource;
    if (request->sent) return reply(std::unexpected(std::string("the request was already sent")));
    request->sent = true;
    auto done = async_callback(
        [&app, handle, request, reply = std::move(reply)](GObject* source, GAsyncResult* result) {
          g_autoptr(GError) error = nullptr;
          auto stream = adopt(soup_session_send_finish(SOUP_SESSION(source), result, &error));
          app.resources().close(handle);
          if (!request->refusal.empty()) return reply(std::unexpected(request->refusal));
          if (stream == nullptr) return reply(std::unexpected(std::string(error->message)));
          auto* message = request->message.get();
          nlohmann::json headers = nlohmann::json::array();
          SoupMessageHeadersIter iter;
          const char* name = nullptr;
          const char* value = nullptr;
          soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
          while (soup_message_headers_iter_next(&iter, &name, &value))
            headers.push_back({name, value});
          g_autofree char* url = g_uri_to_string(soup_message_get_uri(message));
          const char* reason = soup_message_get_reason_phrase(message);
          auto body = app.resources().add(std::make_shared<FetchBody>(std::move(stream)));
          reply(nlohmann::json{{"status", soup_message_get_status(message)},
                               {"statusText", reason ? reason : ""},
                               {"url", url},
                               {"headers", std::move(headers)},
                               {"rid", body}});
        });
    soup_session_send_async(session_.get(), request->message.get(), G_PRIORITY_DEFAULT,
                            request->cancellable.get(), done.callback, done.data);
  }

  void read_body(Application& app, const Call& call, Reply reply) {
    auto held = resource_argument<FetchBody>(app.resources(), call.args, "fetch_read_body", "rid",
                                             "response body");
    if (!held) return reply(std::unexpected(held.error()));
    auto handle = held->handle;
    auto body = held->resource;
    if (g_input_stream_has_pending(body->stream.get()))
      return reply(std::unexpected(std::string("the body is already being read")));
    auto done = async_callback(
        [&app, handle, body, reply = std::move(reply)](GObject* source, GAsyncResult* result) {
          g_autoptr(GError) error = nullptr;
          g_autoptr(GBytes) bytes =
              g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
          if (bytes == nullptr) {
            app.resources().close(handle);
            return reply(std::unexpected(std::string(error->message)));
          }
          gsize size = 0;
          const void* data_bytes = g_bytes_get_data(bytes, &size);
          if (size == 0) {
            app.resources().close(handle);
            return reply(nlohmann::json{{"data", ""}, {"done", true}});
          }
          reply(nlohmann::json{{"data", base64(data_bytes, size)}, {"done", false}});
        });
    g_input_stream_read_bytes_async(body->stream.get(), body_chunk_bytes, G_PRIORITY_DEFAULT,
                                    body->cancellable.get(), done.callback, done.data);
  }

  Owned<SoupSession> session_;
};

}  // namespace

std::unique_ptr<Service> make_http_service() { return std::make_unique<HttpService>(); }

}  // namespace shell
