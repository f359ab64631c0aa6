#include "updater/client.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <charconv>

#include "updater/endpoint.h"
#include "updater/install.h"
#include "updater/minisign.h"

namespace updater {
namespace {

constexpr gsize read_piece_bytes = 64 * 1024;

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

// One HTTP exchange: its own session (time limit, proxy, trust), message and cancellable.
struct Exchange {
  SoupSession* session = nullptr;
  SoupMessage* message = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  guint timer = 0;
  bool timed_out = false;

  ~Exchange() {
    if (timer != 0) g_source_remove(timer);
    g_clear_object(&message);
    g_clear_object(&session);
    g_object_unref(cancellable);
  }

  std::string error_text(const GError* error) const {
    return timed_out ? std::string("the request timed out") : std::string(error->message);
  }
};

std::expected<std::shared_ptr<Exchange>, std::string> start_exchange(const UpdaterOptions& options,
                                                                     const std::string& url,
                                                                     const RequestSettings& request,
                                                                     const char* default_accept) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) uri =
      g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
  if (uri == nullptr) return std::unexpected(std::string(error->message));
  const char* scheme = g_uri_get_scheme(uri);
  if (g_ascii_strcasecmp(scheme, "https") != 0 && g_ascii_strcasecmp(scheme, "http") != 0)
    return std::unexpected("unsupported address scheme " + std::string(scheme));

  auto exchange = std::make_shared<Exchange>();
  auto user_agent = "velto-updater/" + options.current_version;
  exchange->session = soup_session_new_with_options("user-agent", user_agent.c_str(), nullptr);
  if (!options.tls_ca_file.empty()) {
    g_autoptr(GTlsDatabase) database = g_tls_file_database_new(options.tls_ca_file.c_str(), &error);
    if (database == nullptr) return std::unexpected(std::string(error->message));
    soup_session_set_tls_database(exchange->session, database);
  }
  if (request.proxy) {
    g_autoptr(GProxyResolver) resolver =
        g_simple_proxy_resolver_new(request.proxy->c_str(), nullptr);
    soup_session_set_proxy_resolver(exchange->session, resolver);
  }
  exchange->message = soup_message_new_from_uri("GET", uri);
  auto* headers = soup_message_get_request_headers(exchange->message);
  for (auto& [name, value] : request.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (!has_header(request.headers, "Accept"))
    soup_message_headers_replace(headers, "Accept", default_accept);
  if (request.timeout_ms) {
    std::weak_ptr<Exchange> weak = exchange;
    auto* holder = new std::weak_ptr<Exchange>(weak);
    exchange->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT,
        static_cast<guint>(std::min<std::uint64_t>(*request.timeout_ms, G_MAXUINT)),
        [](gpointer data) -> gboolean {
          if (auto live = static_cast<std::weak_ptr<Exchange>*>(data)->lock()) {
            live->timer = 0;
            live->timed_out = true;
            g_cancellable_cancel(live->cancellable);
          }
          return G_SOURCE_REMOVE;
        },
        holder, [](gpointer data) { delete static_cast<std::weak_ptr<Exchange>*>(data); });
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
  auto* job = new Job{std::move(work), std::move(done), std::nullopt};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* finished = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        finished->done(std::move(*finished->result));
      },
      nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<Job*>(data); });
  g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) {
    auto* working = static_cast<Job*>(data);
    working->result = working->work();
    g_task_return_boolean(running, TRUE);
  });
  g_object_unref(task);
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
};

void finish_check(const std::shared_ptr<CheckRun>& run, std::optional<ReleaseManifest> manifest);

void ask_next_endpoint(std::shared_ptr<CheckRun> run) {
  auto& options = *run->options;
  if (run->next_endpoint >= options.endpoints.size()) return finish_check(run, std::nullopt);
  const auto& endpoint = options.endpoints[run->next_endpoint++];
  std::string bundle_type =
      options.package_kind ? std::string(package_kind_word(*options.package_kind)) : "unknown";
  auto url = fill_endpoint(
      endpoint,
      {options.current_version, run->request.target.value_or(run->os), run->arch, bundle_type});
  auto exchange = start_exchange(options, url, run->request.request, "application/json");
  if (!exchange) return run->done(std::unexpected(exchange.error()));
  run->exchange = *exchange;
  auto* holder = new std::shared_ptr<CheckRun>(std::move(run));
  auto& started = (*holder)->exchange;
  soup_session_send_and_read_async(
      started->session, started->message, G_PRIORITY_DEFAULT, started->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::shared_ptr<CheckRun> current =
            std::move(*static_cast<std::shared_ptr<CheckRun>*>(data));
        delete static_cast<std::shared_ptr<CheckRun>*>(data);
        g_autoptr(GError) error = nullptr;
        g_autoptr(GBytes) body =
            soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
        auto exchange_done = std::move(current->exchange);
        if (body == nullptr) {
          current->remembered_error = exchange_done->error_text(error);
          return ask_next_endpoint(std::move(current));
        }
        guint status = soup_message_get_status(exchange_done->message);
        if (!is_success(status)) return ask_next_endpoint(std::move(current));
        if (status == SOUP_STATUS_NO_CONTENT) return current->done(std::optional<Update>());
        gsize size = 0;
        auto* data_bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
        auto json = nlohmann::json::parse(data_bytes, data_bytes + size, nullptr, false);
        if (json.is_discarded()) {
          current->remembered_error = std::string("the release JSON could not be parsed");
          return ask_next_endpoint(std::move(current));
        }
        auto manifest = parse_manifest(json);
        if (!manifest) {
          current->remembered_error = manifest.error();
          return ask_next_endpoint(std::move(current));
        }
        current->remembered_error.reset();
        finish_check(current, std::move(*manifest));
      },
      holder);
}

void finish_check(const std::shared_ptr<CheckRun>& run, std::optional<ReleaseManifest> manifest) {
  if (run->remembered_error) return run->done(std::unexpected(*run->remembered_error));
  if (!manifest)
    return run->done(
        std::unexpected(std::string("Could not fetch a valid release JSON from the remote")));
  auto& options = *run->options;
  auto current = parse_semver(options.current_version);
  if (!current) return run->done(std::unexpected("invalid current version: " + current.error()));
  auto order = compare_versions(manifest->semver, *current);
  bool wanted = options.allow_downgrades ? order != 0 : order > 0;
  if (!wanted) return run->done(std::optional<Update>());

  std::optional<std::string> kind_word;
  if (options.package_kind) kind_word = std::string(package_kind_word(*options.package_kind));
  auto candidates = candidate_platforms(run->request.target, run->os, run->arch, kind_word);
  auto download = choose_download(*manifest, candidates, run->request.target);
  if (!download) return run->done(std::unexpected(download.error()));
  run->done(std::optional<Update>(Update{options.current_version, std::move(*manifest),
                                         std::move(*download), run->request.request}));
}

// ---- download ----

struct DownloadRun {
  std::shared_ptr<const UpdaterOptions> options;
  std::string announced_version;
  std::string signature;
  EventSink events;
  Done<std::shared_ptr<const Bytes>> done;
  std::shared_ptr<Exchange> exchange;
  GInputStream* stream = nullptr;
  Bytes buffer;
  ~DownloadRun() { g_clear_object(&stream); }
};

void verify_download(std::shared_ptr<DownloadRun> run) {
  auto bytes = std::make_shared<Bytes>(std::move(run->buffer));
  auto options = run->options;
  auto version = run->announced_version;
  auto signature = run->signature;
  run_in_thread<std::shared_ptr<const Bytes>>(
      [options, bytes, version,
       signature]() -> std::expected<std::shared_ptr<const Bytes>, std::string> {
        auto verified = verify_update(options->public_key, signature, *bytes, version,
                                      options->require_signed_version);
        if (!verified) return std::unexpected(verified.error());
        return bytes;
      },
      std::move(run->done));
}

void read_next_piece(std::shared_ptr<DownloadRun> run) {
  auto* stream = run->stream;
  auto* cancellable = run->exchange->cancellable;
  auto* holder = new std::shared_ptr<DownloadRun>(std::move(run));
  g_input_stream_read_bytes_async(
      stream, read_piece_bytes, G_PRIORITY_DEFAULT, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::shared_ptr<DownloadRun> current =
            std::move(*static_cast<std::shared_ptr<DownloadRun>*>(data));
        delete static_cast<std::shared_ptr<DownloadRun>*>(data);
        g_autoptr(GError) error = nullptr;
        g_autoptr(GBytes) piece =
            g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        if (piece == nullptr)
          return current->done(std::unexpected(current->exchange->error_text(error)));
        gsize size = 0;
        auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(piece, &size));
        if (size == 0) {
          current->events({{"event", "Finished"}});
          current->exchange.reset();
          return verify_download(std::move(current));
        }
        current->buffer.insert(current->buffer.end(), bytes, bytes + size);
        current->events({{"event", "Progress"}, {"data", {{"chunkLength", size}}}});
        read_next_piece(std::move(current));
      },
      holder);
}

}  // namespace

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

nlohmann::json update_record(const Update& update, std::uint32_t rid) {
  auto& manifest = update.manifest;
  return {{"rid", rid},
          {"currentVersion", update.current_version},
          {"version", manifest.version},
          {"date", manifest.date ? nlohmann::json(*manifest.date) : nlohmann::json(nullptr)},
          {"body", manifest.notes ? nlohmann::json(*manifest.notes) : nlohmann::json(nullptr)},
          {"rawJson", manifest.raw}};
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
  ask_next_endpoint(std::move(run));
}

void UpdaterClient::download(const Update& update, RequestSettings extra, EventSink events,
                             Done<std::shared_ptr<const Bytes>> done) const {
  RequestSettings request = update.request;
  request.headers.insert(request.headers.end(), extra.headers.begin(), extra.headers.end());
  if (extra.timeout_ms) request.timeout_ms = extra.timeout_ms;
  auto exchange =
      start_exchange(*options_, update.download.url, request, "application/octet-stream");
  if (!exchange) return done(std::unexpected(exchange.error()));
  auto run = std::make_shared<DownloadRun>();
  run->options = options_;
  run->announced_version = update.manifest.version;
  run->signature = update.download.signature;
  run->events = std::move(events);
  run->done = std::move(done);
  run->exchange = *exchange;
  auto* holder = new std::shared_ptr<DownloadRun>(std::move(run));
  auto& started = (*holder)->exchange;
  soup_session_send_async(
      started->session, started->message, G_PRIORITY_DEFAULT, started->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::shared_ptr<DownloadRun> current =
            std::move(*static_cast<std::shared_ptr<DownloadRun>*>(data));
        delete static_cast<std::shared_ptr<DownloadRun>*>(data);
        g_autoptr(GError) error = nullptr;
        GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        if (stream == nullptr)
          return current->done(std::unexpected(current->exchange->error_text(error)));
        current->stream = stream;
        auto* message = current->exchange->message;
        guint status = soup_message_get_status(message);
        if (!is_success(status))
          return current->done(
              std::unexpected("Download request failed with status: " + std::to_string(status)));
        auto length = parse_content_length(soup_message_headers_get_one(
            soup_message_get_response_headers(message), "Content-Length"));
        current->events(
            {{"event", "Started"},
             {"data",
              {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}}});
        if (length) current->buffer.reserve(std::min<std::uint64_t>(*length, 512u << 20));
        read_next_piece(std::move(current));
      },
      holder);
}

void UpdaterClient::install(const Update&, std::shared_ptr<const Bytes> bytes,
                            Done<void> done) const {
  auto options = options_;
  auto kind = options->package_kind;
  if (kind == PackageKind::deb || kind == PackageKind::rpm) {
    return run_in_thread<void>(
        [bytes, kind]() {
          return kind == PackageKind::deb ? install_deb(*bytes) : install_rpm(*bytes);
        },
        std::move(done));
  }
  auto program = options->program_path ? options->program_path() : std::nullopt;
  if (!program)
    return done(std::unexpected(std::string("Failed to determine updater package extract path.")));
  run_in_thread<void>(
      [bytes, path = *program]() -> std::expected<void, std::string> {
        auto installed = install_appimage(path, *bytes);
        if (!installed) return std::unexpected(installed.error());
        return {};
      },
      std::move(done));
}

}  // namespace updater
