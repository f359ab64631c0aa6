// One HTTP exchange with the release server, on libsoup 3: the address rules every hop of it
// follows, its time limit, and the body read piece by piece. The check and the download are
// built on it.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/owned.h"
#include "shell/timer.h"
#include "updater/quantity_text.h"
#include "updater/update.h"

namespace updater {

// One HTTP exchange: its own session (time limit, proxy, trust), message and cancellable. A
// failure found outside libsoup (a time limit, a refused redirect, too much data) is kept as
// the exchange's reason and cancels it.
struct Exchange {
  shell::Owned<SoupSession> session;
  shell::Owned<SoupMessage> message;
  shell::Owned<GCancellable> cancellable = shell::adopt(g_cancellable_new());
  shell::Owned<GInputStream> body;
  shell::Timer timeout;
  std::optional<std::string> failure;
  bool insecure_transport = false;

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange();

  void fail(std::string reason);
  std::string error_text(const GError* error) const;
};

// A GET of `url` with the request's headers, proxy and time limit, not sent yet. `raw_body`
// asks for the bytes as the server keeps them, with no content coding.
std::expected<std::shared_ptr<Exchange>, std::string> start_exchange(const UpdaterOptions& options,
                                                                     const std::string& url,
                                                                     const RequestSettings& request,
                                                                     const char* default_accept,
                                                                     bool raw_body = false);

// Sends the exchange's request; `then` gets the response body stream (kept in the exchange)
// or the error text.
void send(const std::shared_ptr<Exchange>& exchange,
          std::function<void(std::expected<void, std::string>)> then);

// Reads the next piece of the exchange's body; an empty piece is its end.
void read_piece(const std::shared_ptr<Exchange>& exchange,
                std::function<void(std::expected<GBytes*, std::string>)> then);

bool is_success(guint status);

// Whether `url` names this machine: localhost (in any case), 127.0.0.1 or ::1.
bool is_loopback_address(const std::string& url);

// Whether the updater may send a request to `url`: https, or with `insecure_transport` plain
// http to this machine (localhost, 127.0.0.1, ::1).
bool is_allowed_address(const std::string& url, bool insecure_transport);

// Content-Length as decimal digits with an optional leading "+"; anything else counts as absent.
std::optional<std::uint64_t> parse_content_length(const char* header);

}  // namespace updater
