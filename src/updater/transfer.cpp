/*
 * Builds and runs one HTTP GET for the updater through libsoup. start_exchange checks the address
 * and prepares session, message, headers and timeout; send then starts the request, and read_piece
 * is called repeatedly until it yields an empty piece. The shared Exchange ties the steps
 * together: it holds the body stream and the first failure, and a pending send or read keeps it
 * alive. Exchange::fail cancels what is running, and the callback of that operation then reports
 * the stored reason.
 */
#include "updater/transfer.h"

#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

#include "shell/carried.h"

namespace updater {
namespace {

constexpr gsize read_piece_bytes = 64 * 1024;

using shell::adopt;
using shell::Owned;

bool has_header(const Headers& headers, std::string_view name) {
  for (auto& [key, value] : headers)
    if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return true;
  return false;
}

std::string insecure_address_text(const std::string& url) {
  return "The updater may only use a secure protocol like `https`; refused " + url;
}

// The host is compared as text and never resolved: another name that points to this machine does
// not count, nor does any other address in the 127 range.
bool is_loopback_host(const char* host) {
  return host != nullptr &&
         (g_ascii_strcasecmp(host, "localhost") == 0 || g_str_equal(host, "127.0.0.1") ||
          g_str_equal(host, "::1") || g_str_equal(host, "[::1]"));
}

Owned<GUri, &g_uri_unref> relaxed_uri(const std::string& url) {
  return Owned<GUri, &g_uri_unref>(g_uri_parse(url.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr));
}

}  // namespace

// The "restarted" handler holds a bare pointer to this object, and the message can outlive it, so
// the handler has to go first.
Exchange::~Exchange() {
  if (message) g_signal_handlers_disconnect_by_data(message.get(), this);
}

// Only the first reason is kept. Cancelling makes the pending send or read finish with an error,
// and its callback picks the reason up through error_text.
void Exchange::fail(std::string reason) {
  if (!failure) failure = std::move(reason);
  g_cancellable_cancel(cancellable.get());
}

// Prefers the stored reason, because after fail the GError would only say that the operation was
// cancelled. Without a stored reason, error must not be null.
std::string Exchange::error_text(const GError* error) const {
  return failure ? *failure : std::string(error->message);
}

std::expected<std::shared_ptr<Exchange>, std::string> start_exchange(const UpdaterOptions& options,
                                                                     const std::string& url,
                                                                     const RequestSettings& request,
                                                                     const char* default_accept,
                                                                     bool raw_body) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) uri =
      g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
  if (uri == nullptr) return std::unexpected(std::string(error->message));
  const char* scheme = g_uri_get_scheme(uri);
  if (g_ascii_strcasecmp(scheme, "https") != 0 && g_ascii_strcasecmp(scheme, "http") != 0)
    return std::unexpected("unsupported address scheme " + std::string(scheme));
  if (!is_allowed_address(url, options.insecure_transport))
    return std::unexpected(insecure_address_text(url));

  auto exchange = std::make_shared<Exchange>();
  exchange->insecure_transport = options.insecure_transport;
  auto user_agent = "velto-updater/" + options.current_version;
  exchange->session.reset(soup_session_new_with_options("user-agent", user_agent.c_str(), nullptr));
  if (!options.tls_ca_file.empty()) {
    g_autoptr(GTlsDatabase) database = g_tls_file_database_new(options.tls_ca_file.c_str(), &error);
    if (database == nullptr) return std::unexpected(std::string(error->message));
    soup_session_set_tls_database(exchange->session.get(), database);
  }
  if (request.proxy) {
    g_autoptr(GProxyResolver) resolver =
        g_simple_proxy_resolver_new(request.proxy->c_str(), nullptr);
    soup_session_set_proxy_resolver(exchange->session.get(), resolver);
  }
  exchange->message = adopt(soup_message_new_from_uri("GET", uri));
  auto* headers = soup_message_get_request_headers(exchange->message.get());
  // Appending keeps repeated names as separate headers, while the replace calls below leave a
  // single value.
  for (auto& [name, value] : request.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (!has_header(request.headers, "Accept"))
    soup_message_headers_replace(headers, "Accept", default_accept);
  if (raw_body) {
    // The bytes as the server keeps them: the signature covers those, and the size limits count
    // them. Nothing may decode them on the way, and no coding is asked for.
    soup_session_remove_feature_by_type(exchange->session.get(), SOUP_TYPE_CONTENT_DECODER);
    soup_message_headers_replace(headers, "Accept-Encoding", "identity");
  }
  // Every hop of a redirect follows the same transport rule as the first address.
  g_signal_connect(exchange->message.get(), "restarted",
                   G_CALLBACK(+[](SoupMessage* message, gpointer data) {
                     // By the time this runs the message already carries the new address. self is
                     // a bare pointer, since a shared one would make the exchange own itself
                     // through its message.
                     auto* self = static_cast<Exchange*>(data);
                     g_autofree char* next = g_uri_to_string(soup_message_get_uri(message));
                     if (!is_allowed_address(next, self->insecure_transport))
                       self->fail(insecure_address_text(next));
                   }),
                   exchange.get());
  if (request.timeout_ms) {
    // The exchange owns the timer, so a shared pointer in its callback would keep the exchange
    // alive. The clock starts here, before send.
    std::weak_ptr<Exchange> weak = exchange;
    exchange->timeout.start(*request.timeout_ms, [weak] {
      if (auto live = weak.lock()) {
        live->fail("the request timed out");
      }
      return false;
    });
  }
  return exchange;
}

bool is_success(guint status) { return status >= 200 && status <= 299; }

// Sends the exchange's request; `then` gets the response body stream (kept in the exchange)
// or the error text.
void send(const std::shared_ptr<Exchange>& exchange,
          std::function<void(std::expected<void, std::string>)> then) {
  auto done = shell::async_callback(
      [exchange, then = std::move(then)](GObject* source, GAsyncResult* result) {
        g_autoptr(GError) error = nullptr;
        GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        // A null stream means the request itself failed; a status such as 404 still gives a
        // stream, so callers have to test it with is_success.
        if (stream == nullptr) return then(std::unexpected(exchange->error_text(error)));
        // The body is stored before then runs, because then may call read_piece at once.
        exchange->body = adopt(stream);
        then({});
      });
  soup_session_send_async(exchange->session.get(), exchange->message.get(), G_PRIORITY_DEFAULT,
                          exchange->cancellable.get(), done.callback, done.data);
}

// Reads the next piece of the exchange's body; an empty piece is its end.
void read_piece(const std::shared_ptr<Exchange>& exchange,
                std::function<void(std::expected<GBytes*, std::string>)> then) {
  auto done = shell::async_callback(
      [exchange, then = std::move(then)](GObject* source, GAsyncResult* result) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GBytes) piece =
            g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        if (piece == nullptr) return then(std::unexpected(exchange->error_text(error)));
        // The piece is only lent: it is released after then returns, so a callback that keeps it
        // must take its own reference.
        then(piece);
      });
  // Needs the body that a successful send stored, and one read at a time, since a GInputStream
  // refuses overlapping operations. The size is an upper limit, and a shorter piece is not the
  // end.
  g_input_stream_read_bytes_async(exchange->body.get(), read_piece_bytes, G_PRIORITY_DEFAULT,
                                  exchange->cancellable.get(), done.callback, done.data);
}
bool is_loopback_address(const std::string& url) {
  auto uri = relaxed_uri(url);
  return uri && is_loopback_host(g_uri_get_host(uri.get()));
}

// https passes for any host, plain http only with the flag and a loopback host, and text that does
// not parse is refused.
bool is_allowed_address(const std::string& url, bool insecure_transport) {
  auto uri = relaxed_uri(url);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  if (g_ascii_strcasecmp(scheme, "https") == 0) return true;
  return insecure_transport && g_ascii_strcasecmp(scheme, "http") == 0 &&
         is_loopback_host(g_uri_get_host(uri.get()));
}

std::optional<std::uint64_t> parse_content_length(const char* header) {
  if (header == nullptr) return std::nullopt;
  std::string_view text(header);
  // One leading plus is allowed: "+42" reads as 42, while "++42", "-1" and an empty value give
  // nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number above 18446744073709551615 sets the error and gives no length, so it cannot wrap
  // round to a small one.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace updater
