#include "updater/client.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <system_error>
#include <utility>

#include "shell/carried.h"
#include "shell/json_reader.h"
#include "shell/owned.h"
#include "updater/endpoint.h"
#include "updater/install.h"
#include "updater/minisign.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr gsize read_piece_bytes = 64 * 1024;

using shell::adopt;
using shell::Owned;

std::expected<std::string_view, std::string> os_word() {
#if defined(__linux__)
  return "linux";
#else
  return std::unexpected(
      std::string("Unsupported OS, expected one of `linux`, `darwin` or `windows`."));
#endif
}

std::expected<std::string_view, std::string> arch_word() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return std::unexpected(
      std::string("Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or "
                  "`aarch64`."));
#endif
}

bool has_header(const Headers& headers, std::string_view name) {
  for (auto& [key, value] : headers)
    if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return true;
  return false;
}

std::string seconds_text(std::uint64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  return std::to_string(ms) + " milliseconds";
}

std::string size_text(std::uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// A GLib timer on the caller's main context that goes with its holder. Its function holds
// only weak references to what it acts on (and may end the holder).
class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { stop(); }
  // `fire` runs every `ms` while it answers true.
  void start(std::uint64_t ms, std::function<bool()> fire) {
    stop();
    struct Held {
      std::shared_ptr<guint> id;
      std::function<bool()> fire;
    };
    id_ = std::make_shared<guint>(0);
    auto held = shell::carry(Held{id_, std::move(fire)});
    *id_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::min<std::uint64_t>(ms, G_MAXUINT)),
        [](gpointer data) -> gboolean {
          auto& timer = shell::carried<Held>(data);
          auto id = timer.id;
          if (timer.fire()) return G_SOURCE_CONTINUE;
          *id = 0;
          return G_SOURCE_REMOVE;
        },
        held.data, held.destroy);
  }
  void stop() {
    if (id_ && *id_ != 0) g_source_remove(std::exchange(*id_, 0));
  }

 private:
  std::shared_ptr<guint> id_;
};

// One HTTP exchange: its own session (time limit, proxy, trust), message and cancellable. A
// failure found outside libsoup (a time limit, a refused redirect, too much data) is kept as
// the exchange's reason and cancels it.
struct Exchange {
  Owned<SoupSession> session;
  Owned<SoupMessage> message;
  Owned<GCancellable> cancellable = adopt(g_cancellable_new());
  Owned<GInputStream> body;
  Timer timeout;
  std::optional<std::string> failure;
  bool insecure_transport = false;

  ~Exchange() {
    if (message) g_signal_handlers_disconnect_by_data(message.get(), this);
  }

  void fail(std::string reason) {
    if (!failure) failure = std::move(reason);
    g_cancellable_cancel(cancellable.get());
  }
  std::string error_text(const GError* error) const {
    return failure ? *failure : std::string(error->message);
  }
};

std::string insecure_address_text(const std::string& url) {
  return "The updater may only use a secure protocol like `https`; refused " + url;
}

std::expected<std::shared_ptr<Exchange>, std::string> start_exchange(const UpdaterOptions& options,
                                                                     const std::string& url,
                                                                     const RequestSettings& request,
                                                                     const char* default_accept,
                                                                     bool raw_body = false) {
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
                     auto* self = static_cast<Exchange*>(data);
                     g_autofree char* next = g_uri_to_string(soup_message_get_uri(message));
                     if (!is_allowed_address(next, self->insecure_transport))
                       self->fail(insecure_address_text(next));
                   }),
                   exchange.get());
  if (request.timeout_ms) {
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

// Runs `work` on a worker thread and hands its result to `done` on the caller's main context.
template <class T>
void run_in_thread(std::function<std::expected<T, std::string>()> work, Done<T> done) {
  struct Job {
    std::function<std::expected<T, std::string>()> work;
    Done<T> done;
    std::optional<std::expected<T, std::string>> result;
  };
  auto job = shell::carry(Job{std::move(work), std::move(done), std::nullopt});
  auto task = adopt(g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto& finished = shell::carried<Job>(g_task_get_task_data(G_TASK(result)));
        finished.done(std::move(*finished.result));
      },
      nullptr));
  g_task_set_task_data(task.get(), job.data, job.destroy);
  g_task_run_in_thread(task.get(), [](GTask* running, gpointer, gpointer data, GCancellable*) {
    auto& working = shell::carried<Job>(data);
    working.result = working.work();
    g_task_return_boolean(running, TRUE);
  });
}

// Sends the exchange's request; `then` gets the response body stream (kept in the exchange)
// or the error text.
void send(const std::shared_ptr<Exchange>& exchange,
          std::function<void(std::expected<void, std::string>)> then) {
  auto done = shell::async_callback(
      [exchange, then = std::move(then)](GObject* source, GAsyncResult* result) {
        g_autoptr(GError) error = nullptr;
        GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        if (stream == nullptr) return then(std::unexpected(exchange->error_text(error)));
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
        then(piece);
      });
  g_input_stream_read_bytes_async(exchange->body.get(), read_piece_bytes, G_PRIORITY_DEFAULT,
                                  exchange->cancellable.get(), done.callback, done.data);
}

// ---- check ----

struct CheckRun {
  std::shared_ptr<const UpdaterOptions> options;
  CheckRequest request;
  Done<std::optional<Update>> done;
  std::string os;
  std::string arch;
  std::size_t next_endpoint = 0;
  std::optional<std::string> remembered_error;
  std::shared_ptr<Exchange> exchange;
  std::string body;
  Timer deadline;
  bool finished = false;

  void answer(std::expected<std::optional<Update>, std::string> result) {
    if (std::exchange(finished, true)) return;
    if (exchange) g_cancellable_cancel(exchange->cancellable.get());
    exchange.reset();
    auto answered = std::move(done);
    answered(std::move(result));
  }
};

void finish_check(const std::shared_ptr<CheckRun>& run, std::optional<ReleaseManifest> manifest);
void ask_next_endpoint(const std::shared_ptr<CheckRun>& run);

void read_manifest(const std::shared_ptr<CheckRun>& run) {
  read_piece(run->exchange, [run](std::expected<GBytes*, std::string> piece) {
    if (run->finished) return;
    if (!piece) {
      run->remembered_error = piece.error();
      return ask_next_endpoint(run);
    }
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(*piece, &size));
    if (size > 0) {
      if (run->body.size() + size > run->options->max_manifest_bytes) {
        run->remembered_error =
            "the release JSON is larger than " + size_text(run->options->max_manifest_bytes);
        return ask_next_endpoint(run);
      }
      run->body.append(data, size);
      return read_manifest(run);
    }
    auto json = shell::read_json(run->body);
    run->body.clear();
    if (auto* refused = std::get_if<shell::JsonReadError>(&json)) {
      run->remembered_error = refused->too_deep ? "the release JSON is " + refused->text
                                                : "the release JSON could not be parsed";
      return ask_next_endpoint(run);
    }
    auto manifest = parse_manifest(std::get<nlohmann::json>(json));
    if (!manifest) {
      run->remembered_error = manifest.error();
      return ask_next_endpoint(run);
    }
    run->remembered_error.reset();
    finish_check(run, std::move(*manifest));
  });
}

void ask_next_endpoint(const std::shared_ptr<CheckRun>& run) {
  run->exchange.reset();
  auto& options = *run->options;
  if (run->next_endpoint >= options.endpoints.size()) return finish_check(run, std::nullopt);
  const auto& endpoint = options.endpoints[run->next_endpoint++];
  std::string bundle_type =
      options.package_kind ? std::string(package_kind_word(*options.package_kind)) : "unknown";
  auto url = fill_endpoint(
      endpoint,
      {options.current_version, run->request.target.value_or(run->os), run->arch, bundle_type});
  auto exchange = start_exchange(options, url, run->request.request, "application/json");
  if (!exchange) return run->answer(std::unexpected(exchange.error()));
  run->exchange = *exchange;
  send(run->exchange, [run](std::expected<void, std::string> sent) {
    if (run->finished) return;
    if (!sent) {
      run->remembered_error = sent.error();
      return ask_next_endpoint(run);
    }
    guint status = soup_message_get_status(run->exchange->message.get());
    if (!is_success(status)) return ask_next_endpoint(run);
    if (status == SOUP_STATUS_NO_CONTENT) return run->answer(std::optional<Update>());
    read_manifest(run);
  });
}

void finish_check(const std::shared_ptr<CheckRun>& run, std::optional<ReleaseManifest> manifest) {
  if (run->remembered_error) return run->answer(std::unexpected(*run->remembered_error));
  if (!manifest)
    return run->answer(
        std::unexpected(std::string("Could not fetch a valid release JSON from the remote")));
  auto& options = *run->options;
  auto current = parse_semver(options.current_version);
  if (!current) return run->answer(std::unexpected("invalid current version: " + current.error()));
  auto order = compare_versions(manifest->semver, *current);
  bool wanted = options.allow_downgrades ? order != 0 : order > 0;
  if (!wanted) return run->answer(std::optional<Update>());

  std::optional<std::string> kind_word;
  if (options.package_kind) kind_word = std::string(package_kind_word(*options.package_kind));
  auto candidates = candidate_platforms(run->request.target, run->os, run->arch, kind_word);
  auto download = choose_download(*manifest, candidates, run->request.target);
  if (!download) return run->answer(std::unexpected(download.error()));
  run->answer(std::optional<Update>(Update{options.current_version, std::move(*manifest),
                                           std::move(*download), run->request.request}));
}

// ---- download ----

struct DownloadRun {
  std::shared_ptr<const UpdaterOptions> options;
  std::string announced_version;
  std::string signature;
  EventSink events;
  Done<std::shared_ptr<const DownloadedFile>> done;
  std::shared_ptr<Exchange> exchange;
  std::shared_ptr<UpdateAttempt> attempt;
  StreamingBlake2b hash;
  std::optional<std::uint64_t> content_length;
  std::uint64_t received = 0;
  std::uint64_t received_at_last_look = 0;
  Timer progress;
  Timer floor;
  std::deque<std::uint64_t> floor_samples;

  void fail(std::string error) {
    progress.stop();
    floor.stop();
    if (exchange) g_cancellable_cancel(exchange->cancellable.get());
    exchange.reset();
    done(std::unexpected(std::move(error)));
  }
};

void verify_download(const std::shared_ptr<DownloadRun>& run) {
  auto options = run->options;
  auto file = std::make_shared<const DownloadedFile>(std::move(run->attempt));
  auto hash = run->hash.finish();
  auto version = run->announced_version;
  auto signature = run->signature;
  run_in_thread<std::shared_ptr<const DownloadedFile>>(
      [options, file, hash, version,
       signature]() -> std::expected<std::shared_ptr<const DownloadedFile>, std::string> {
        // Mapped, not read: an "ED" signature needs only the hash, and a legacy "Ed" one reads
        // the pages from the file as it goes.
        g_autoptr(GError) error = nullptr;
        g_autoptr(GMappedFile) mapped = g_mapped_file_new(file->path().c_str(), FALSE, &error);
        if (mapped == nullptr) return std::unexpected(std::string(error->message));
        SignedData data{{reinterpret_cast<const std::uint8_t*>(g_mapped_file_get_contents(mapped)),
                         g_mapped_file_get_length(mapped)},
                        hash};
        auto verified = verify_update(options->public_key, signature, data, version,
                                      options->require_signed_version);
        if (!verified) return std::unexpected(verified.error());
        return file;
      },
      std::move(run->done));
}

void read_download(const std::shared_ptr<DownloadRun>& run) {
  read_piece(run->exchange, [run](std::expected<GBytes*, std::string> piece) {
    if (!piece) return run->fail(piece.error());
    gsize size = 0;
    auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(*piece, &size));
    if (size == 0) {
      run->progress.stop();
      run->floor.stop();
      run->exchange.reset();
      if (run->content_length && run->received != *run->content_length)
        return run->done(std::unexpected(
            std::string("the download ended before the length its Content-Length announced")));
      if (auto finished = run->attempt->finish_download(); !finished)
        return run->done(std::unexpected(finished.error()));
      run->events({{"event", "Finished"}});
      return verify_download(run);
    }
    run->received += size;
    if (run->content_length && run->received > *run->content_length)
      return run->fail("the download is longer than its Content-Length");
    if (run->received > run->options->max_download_bytes)
      return run->fail("the download is larger than " +
                       size_text(run->options->max_download_bytes));
    if (auto written = run->attempt->write_download({bytes, size}); !written)
      return run->fail(written.error());
    run->hash.update({bytes, size});
    run->events({{"event", "Progress"}, {"data", {{"chunkLength", size}}}});
    read_download(run);
  });
}

// The minimum-progress rule: each window of time must bring progress_min_bytes.
void watch_progress(const std::shared_ptr<DownloadRun>& run) {
  std::weak_ptr<DownloadRun> weak = run;
  run->progress.start(run->options->progress_window_ms, [weak] {
    auto live = weak.lock();
    if (!live || !live->exchange) return false;
    auto arrived = live->received - live->received_at_last_look;
    live->received_at_last_look = live->received;
    if (arrived >= live->options->progress_min_bytes) return true;
    live->exchange->fail("the download stalled: fewer than " +
                         size_text(live->options->progress_min_bytes) + " arrived in " +
                         seconds_text(live->options->progress_window_ms));
    return false;
  });
}

// The response's content coding when it is one the download did not ask for (anything but
// identity), as short printable text for the error.
std::optional<std::string> unasked_content_coding(SoupMessageHeaders* headers) {
  const char* coding = soup_message_headers_get_list(headers, "Content-Encoding");
  if (coding == nullptr) return std::nullopt;
  g_autofree char* trimmed = g_strstrip(g_strdup(coding));
  if (g_ascii_strcasecmp(trimmed, "identity") == 0 || *trimmed == '\0') return std::nullopt;
  std::string shown;
  for (const char* c = trimmed; *c != '\0' && shown.size() < 40; ++c)
    shown += g_ascii_isprint(*c) ? *c : '?';
  return shown;
}

// The overall floor: over any floor window the download must average floor_bytes_per_second.
// The received count is sampled six times a window; the oldest sample is one window old.
void watch_floor(const std::shared_ptr<DownloadRun>& run) {
  constexpr std::uint64_t samples_per_window = 6;
  std::weak_ptr<DownloadRun> weak = run;
  auto step = std::max<std::uint64_t>(run->options->floor_window_ms / samples_per_window, 1);
  run->floor_samples.push_back(0);
  run->floor.start(step, [weak] {
    auto live = weak.lock();
    if (!live || !live->exchange) return false;
    auto& samples = live->floor_samples;
    samples.push_back(live->received);
    if (samples.size() <= samples_per_window) return true;
    auto arrived = samples.back() - samples.front();
    samples.pop_front();
    const auto& o = *live->options;
    if (arrived * 1000 >= o.floor_bytes_per_second * o.floor_window_ms) return true;
    live->exchange->fail("the download is too slow: less than " +
                         size_text(o.floor_bytes_per_second) + "/s over " +
                         seconds_text(o.floor_window_ms));
    return false;
  });
}

bool is_loopback_host(const char* host) {
  return host != nullptr &&
         (g_ascii_strcasecmp(host, "localhost") == 0 || g_str_equal(host, "127.0.0.1") ||
          g_str_equal(host, "::1") || g_str_equal(host, "[::1]"));
}

}  // namespace

DownloadedFile::DownloadedFile(std::shared_ptr<UpdateAttempt> attempt)
    : attempt_(std::move(attempt)) {}

bool is_allowed_address(const std::string& url, bool insecure_transport) {
  g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);
  if (g_ascii_strcasecmp(scheme, "https") == 0) return true;
  return insecure_transport && g_ascii_strcasecmp(scheme, "http") == 0 &&
         is_loopback_host(g_uri_get_host(uri));
}

bool can_install(const UpdaterOptions& options) {
  if (!options.package_kind) return false;
  switch (*options.package_kind) {
    case PackageKind::appimage:
      return options.program_path && options.program_path().has_value();
    case PackageKind::deb:
    case PackageKind::rpm:
      return package_installer_available(*options.package_kind);
    case PackageKind::msi:
    case PackageKind::nsis:
      return false;
  }
  return false;
}

std::optional<std::uint64_t> parse_content_length(const char* header) {
  if (header == nullptr) return std::nullopt;
  std::string_view text(header);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

nlohmann::json update_record(const Update& update, std::uint32_t rid, bool installable) {
  auto& manifest = update.manifest;
  return {{"rid", rid},
          {"currentVersion", update.current_version},
          {"version", manifest.version},
          {"date", manifest.date ? nlohmann::json(*manifest.date) : nlohmann::json(nullptr)},
          {"body", manifest.notes ? nlohmann::json(*manifest.notes) : nlohmann::json(nullptr)},
          {"rawJson", manifest.raw},
          {"installable", installable}};
}

UpdaterClient::UpdaterClient(UpdaterOptions options)
    : options_(std::make_shared<const UpdaterOptions>(std::move(options))) {}

void UpdaterClient::check(CheckRequest request, Done<std::optional<Update>> done) const {
  if (options_->endpoints.empty())
    return done(std::unexpected(std::string("Updater does not have any endpoints set.")));
  for (auto& endpoint : options_->endpoints) {
    const char* scheme = g_uri_peek_scheme(endpoint.c_str());
    bool secure = scheme != nullptr && g_str_equal(scheme, "https");
    if (!secure && !options_->insecure_transport)
      return done(std::unexpected(
          std::string("The configured updater endpoint must use a secure protocol like `https`.")));
  }
  auto os = os_word();
  if (!os) return done(std::unexpected(os.error()));
  auto arch = arch_word();
  if (!arch) return done(std::unexpected(arch.error()));
  auto run = std::make_shared<CheckRun>();
  run->options = options_;
  run->request = std::move(request);
  run->done = std::move(done);
  run->os = *os;
  run->arch = *arch;
  std::weak_ptr<CheckRun> weak = run;
  run->deadline.start(options_->check_deadline_ms, [weak] {
    if (auto live = weak.lock()) {
      live->answer(std::unexpected("the update check did not finish within " +
                                   seconds_text(live->options->check_deadline_ms)));
    }
    return false;
  });
  ask_next_endpoint(run);
}

void UpdaterClient::download(const Update& update, RequestSettings extra, EventSink events,
                             Done<std::shared_ptr<const DownloadedFile>> done) const {
  RequestSettings request = update.request;
  request.headers.insert(request.headers.end(), extra.headers.begin(), extra.headers.end());
  if (extra.timeout_ms) request.timeout_ms = extra.timeout_ms;
  auto exchange =
      start_exchange(*options_, update.download.url, request, "application/octet-stream", true);
  if (!exchange) return done(std::unexpected(exchange.error()));
  auto run = std::make_shared<DownloadRun>();
  run->options = options_;
  run->announced_version = update.manifest.version;
  run->signature = update.download.signature;
  run->events = std::move(events);
  run->done = std::move(done);
  run->exchange = *exchange;
  // An AppImage's attempt lives on its program's file system, where the install stages it.
  std::optional<fs::path> program;
  if (options_->package_kind == PackageKind::appimage && options_->program_path)
    program = options_->program_path();
  auto attempt = UpdateAttempt::start(program);
  if (!attempt) return run->fail(attempt.error());
  run->attempt = std::move(*attempt);
  watch_progress(run);
  watch_floor(run);
  send(run->exchange, [run](std::expected<void, std::string> sent) {
    if (!sent) return run->fail(sent.error());
    auto* message = run->exchange->message.get();
    guint status = soup_message_get_status(message);
    if (!is_success(status))
      return run->fail("Download request failed with status: " + std::to_string(status));
    auto* response_headers = soup_message_get_response_headers(message);
    if (auto coding = unasked_content_coding(response_headers))
      return run->fail("the download came with Content-Encoding " + *coding +
                       ", which was not asked for");
    auto length =
        parse_content_length(soup_message_headers_get_one(response_headers, "Content-Length"));
    if (length && *length > run->options->max_download_bytes)
      return run->fail("the download is larger than " +
                       size_text(run->options->max_download_bytes));
    run->content_length = length;
    run->events(
        {{"event", "Started"},
         {"data",
          {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}}});
    read_download(run);
  });
}

void UpdaterClient::install(const Update& update, std::shared_ptr<const DownloadedFile> file,
                            Done<void> done) const {
  auto options = options_;
  auto kind = options->package_kind;
  if (kind == PackageKind::deb || kind == PackageKind::rpm) {
    return run_in_thread<void>(
        [file, kind]() {
          return kind == PackageKind::deb ? install_deb(file->path()) : install_rpm(file->path());
        },
        std::move(done));
  }
  auto program = options->program_path ? options->program_path() : std::nullopt;
  if (!program)
    return done(std::unexpected(std::string("Failed to determine updater package extract path.")));
  run_in_thread<void>(
      [file, path = *program, limit = options->max_download_bytes,
       version = update.manifest.version]() -> std::expected<void, std::string> {
        auto installed = install_appimage(file->attempt(), path, file->path(), version, limit);
        if (!installed) return std::unexpected(installed.error());
        return {};
      },
      std::move(done));
}

}  // namespace updater
