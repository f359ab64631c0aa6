// The update check, download, verification and installation against a local release server,
// with releases signed by the real minisign tool, installing over a temporary program file.
// Built twice: over TLS (a certificate authority made with openssl for the run), and over plain
// http on loopback with the insecure-transport setting on, where the leak checker can run (it
// cannot stop the TLS library's threads).
#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "interface_names.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "support/test_files.h"
#include "updater/client.h"
#include "updater/service.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_files::base64;
using test_files::read_file;
using test_files::write_file;

// Runs a shell command that must succeed. ASSERT_EQ needs a void function and leaves only this
// one: after a failure the test is marked failed, but the caller carries on with its next
// statement.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// What the release server answers on one path.
struct Route {
  // handle() tries the settings in a fixed order, and the first that applies shapes the answer:
  // stall, location, stream, gzip, chunked. The order of the fields matters too, since many cases
  // fill them by position, as in {302, "", false, false, none, url}.
  guint status = 200;
  std::string body = {};
  bool chunked = false;  // no Content-Length: the body goes out in three chunks
  bool stall = false;    // never answers
  enum class Stream { none, endless, drip, overlong } stream = Stream::none;
  // When set, the answer is the status and this Location header; the body is not sent.
  std::string location = {};  // a redirect's target
  // Content-Encoding gzip: only when the request's Accept-Encoding names it, or always.
  enum class Gzip { never, when_asked, always } gzip = Gzip::never;
};

// `bytes` as a gzip stream, made by GLib's zlib converter.
std::string gzipped(const std::string& bytes) {
  g_autoptr(GZlibCompressor) compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
  // The single convert call below must take the whole input and finish, so the buffer has to hold
  // the complete stream. The spare 1024 bytes leave room for the gzip header and trailer and for
  // input that does not compress.
  std::string out(bytes.size() + 1024, '\0');
  gsize read = 0, written = 0;
  auto result = g_converter_convert(G_CONVERTER(compressor), bytes.data(), bytes.size(), out.data(),
                                    out.size(), G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
  EXPECT_EQ(result, G_CONVERTER_FINISHED);
  // Cuts the unused rest of the buffer; without it the zero bytes after the stream would be sent
  // as part of the body.
  out.resize(written);
  return out;
}

// A real program of this machine, so that the installed file passes the ELF check.
const std::string new_program = [] {
  // The letters appended after the ELF image leave its header as it is and bring the file above
  // 200,000 bytes, so that half of it, or a third, is still a sizeable body.
  std::string bytes = read_file("/bin/false");
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}();

#if !VELTO_UPDATER_OVER_TLS
// The resident size of this process, from the kernel's own account.
std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The line looks like "VmRSS:  2048 kB". Dropping the six characters of the label leaves a
  // number that stoull reads past the blanks and up to the unit: 2048 * 1024 = 2,097,152 bytes.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  ADD_FAILURE() << "no VmRSS in /proc/self/status";
  return 0;
}
#endif
// What the program file holds before an install, and what tells this suite's backups from others
// in TearDown. The literal is split because "\x7f" directly followed by "E" would be read as one
// longer hex escape.
const std::string old_program = std::string(
    "\x7f"
    "ELF old program",
    16);

// The same macro also steers #if blocks, so it must be defined as a number. This constant is for
// the places where both branches can compile.
constexpr bool over_tls = VELTO_UPDATER_OVER_TLS;

// Gives each case two local servers, a program file to replace and helpers that turn callbacks
// into return values. The servers run on the test's own thread in the default main context, so
// they answer only while wait_for or wait_until turns that context; a test that blocked in another
// way would get no reply. For the same reason handle() can write to requests_ without a lock.
class UpdaterService : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each case runs as a process of its own beside the others, and a case's clean-up sweeps the
    // temporary folder for backup folders: a temporary folder of its own keeps that sweep away
    // from another case's install. Set before GLib first reads TMPDIR.
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velto-updater-tmp-XXXXXX";
    // mkdtemp writes the chosen name over the X's in `pattern`, which is why the string is used
    // afterwards. If it fails, private_temporary_ stays empty, the inherited folder is used, and
    // TearDownTestSuite removes nothing of it.
    if (mkdtemp(pattern.data()) != nullptr) {
      private_temporary_ = pattern;
      g_setenv("TMPDIR", pattern.c_str(), TRUE);
    }
    // The plain build needs no certificates, so suite_directory_ stays empty there.
    if (!over_tls) return;
    g_autofree char* made = g_dir_make_tmp("velto-updater-XXXXXX", nullptr);
    suite_directory_ = made;
    g_setenv("XDG_DATA_HOME", (suite_directory_ / "data").c_str(), TRUE);
    auto d = suite_directory_.string();
    // A certificate authority and a server certificate for localhost and 127.0.0.1.
    run("cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=velto-test-ca"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign"
        " -keyout ca.key -out ca.pem 2>/dev/null");
    run("cd '" + d +
        "' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
        "/CN=localhost"
        " -keyout server.key -out server.csr 2>/dev/null");
    // The origins are addressed as localhost, and a TLS client compares that name with the
    // subjectAltName entries. Without them the handshake would fail although the authority is
    // known.
    write_file(suite_directory_ / "server.ext",
               "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    run("cd '" + d +
        "' && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
        " -CAcreateserial -days 2 -extfile server.ext -out server.pem 2>/dev/null");
  }
  static void TearDownTestSuite() {
    // The suite folder was made after TMPDIR was changed, so it normally lies inside the private
    // folder and has to go first, or be gone already, when that one is removed.
    if (!suite_directory_.empty()) fs::remove_all(suite_directory_);
    if (!private_temporary_.empty()) fs::remove_all(private_temporary_);
  }

  void SetUp() override {
    shell::set_main_thread();
    g_autofree char* made = g_dir_make_tmp("velto-updater-case-XXXXXX", nullptr);
    directory_ = made;
    program_ = directory_ / "Velto.AppImage";
    write_file(program_, old_program);
    fs::permissions(program_, static_cast<fs::perms>(0755));
    // Only the TLS build has a second server. The plain one starts in both builds, because the TLS
    // cases need a live http address that the updater must refuse.
    https_origin_ = over_tls ? start_server(tls_server_, true) : "";
    http_origin_ = start_server(plain_server_, false);
    origin_ = over_tls ? https_origin_ : http_origin_;
  }

  void TearDown() override {
    for (auto* message : stalled_) soup_server_message_unpause(message);
    if (tls_server_ != nullptr) g_object_unref(tls_server_);
    g_object_unref(plain_server_);
    fs::remove_all(directory_);
    // The plain and TLS runs may clear the same folders at once: a folder gone meanwhile is fine.
    std::error_code gone;
    // A folder is removed only if its backup file holds exactly old_program, the content SetUp
    // wrote; a backup of some other program with the same folder prefix is left alone. With the
    // error code, a missing temporary folder gives an empty loop instead of an exception.
    for (auto& path : fs::directory_iterator(g_get_tmp_dir(), gone))
      if (path.path().filename().string().rfind(".velto-update-", 0) == 0 &&
          fs::exists(path.path() / "current_app.AppImage", gone) &&
          read_file(path.path() / "current_app.AppImage") == old_program)
        fs::remove_all(path.path(), gone);
  }

  std::string start_server(SoupServer*& server, bool tls) {
    g_autoptr(GError) error = nullptr;
    if (tls) {
      g_autoptr(GTlsCertificate) certificate =
          g_tls_certificate_new_from_files((suite_directory_ / "server.pem").c_str(),
                                           (suite_directory_ / "server.key").c_str(), &error);
      EXPECT_NE(certificate, nullptr) << error->message;
      server = soup_server_new("tls-certificate", certificate, nullptr);
    } else {
      server = soup_server_new(nullptr, nullptr);
    }
    // The null path makes handle() the handler for all paths. It gets `this` as plain data, so the
    // server must not outlive the fixture.
    soup_server_add_handler(server, nullptr, handle, this, nullptr);
    auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                        (tls ? SOUP_SERVER_LISTEN_HTTPS : 0));
    // Port 0 lets the system choose a free port, so cases that run side by side do not collide.
    // The number is known only after listening and is read back from the server's URIs.
    EXPECT_TRUE(soup_server_listen_local(server, 0, options, &error)) << error->message;
    // Listening on IPv4 alone gives a single address, so the first entry is the right one. Both
    // the list and its URIs belong to the caller and are freed together.
    GSList* uris = soup_server_get_uris(server);
    auto port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(port);
  }

  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer data) {
    // Logs the request, then answers it as the route for its exact path says. Both servers share
    // this handler and the same routes_, so a path gives the same answer over http and https.
    auto* self = static_cast<UpdaterService*>(data);
    auto* request_headers = soup_server_message_get_request_headers(message);
    const char* accept = soup_message_headers_get_one(request_headers, "Accept");
    const char* agent = soup_message_headers_get_one(request_headers, "User-Agent");
    const char* marker = soup_message_headers_get_one(request_headers, "X-Marker");
    // The request is noted before the path is looked up, so unknown and stalled paths count in
    // requests_ as well. Absent headers become empty strings, since a std::string cannot be built
    // from null.
    self->requests_.push_back(
        {path, accept ? accept : "", agent ? agent : "", marker ? marker : ""});
    auto found = self->routes_.find(path);
    if (found == self->routes_.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    auto& route = found->second;
    if (route.stall) {
      // A paused message sends nothing, not even its status line, until it is unpaused; the client
      // sees an open connection without an answer. It is remembered so that TearDown can let it
      // go.
      soup_server_message_pause(message);
      self->stalled_.push_back(message);
      return;
    }
    soup_server_message_set_status(message, route.status, nullptr);
    if (!route.location.empty()) {
      soup_message_headers_replace(soup_server_message_get_response_headers(message), "Location",
                                   route.location.c_str());
      return;
    }
    if (route.stream != Route::Stream::none) return self->start_stream(message, route);
    const char* accepted = soup_message_headers_get_one(request_headers, "Accept-Encoding");
    // Filled in only from here on: for unknown, stalled, redirected and streamed paths the noted
    // accept_encoding stays empty, whatever the client sent.
    self->requests_.back().accept_encoding = accepted ? accepted : "";
    // With when_asked, "gzip, deflate" gets a compressed body while "identity" or no header gets
    // the plain one. With always, the client's wish is ignored, which is the misbehaviour one of
    // the hostile cases needs.
    const bool gzip = route.gzip == Route::Gzip::always ||
                      (route.gzip == Route::Gzip::when_asked && accepted != nullptr &&
                       std::string_view(accepted).find("gzip") != std::string_view::npos);
    if (gzip) {
      auto encoded = gzipped(route.body);
      soup_message_headers_replace(soup_server_message_get_response_headers(message),
                                   "Content-Encoding", "gzip");
      // `encoded` ends with this block while the body is written later from the main loop, so the
      // library has to take a copy.
      soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                       encoded.data(), encoded.size());
      return;
    }
    if (!route.chunked) {
      soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                       route.body.data(), route.body.size());
      return;
    }
    auto* headers = soup_server_message_get_response_headers(message);
    // Must be set explicitly: with a complete body the library would otherwise announce a
    // Content-Length, and the client would know the size after all.
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    auto* body = soup_server_message_get_response_body(message);
    // The division rounds down and the last chunk takes the remainder: 100 bytes go out as 33, 33
    // and 34.
    auto third = route.body.size() / 3;
    soup_message_body_append(body, SOUP_MEMORY_COPY, route.body.data(), third);
    soup_message_body_append(body, SOUP_MEMORY_COPY, route.body.data() + third, third);
    soup_message_body_append(body, SOUP_MEMORY_COPY, route.body.data() + 2 * third,
                             route.body.size() - 2 * third);
    soup_message_body_complete(body);
  }

  // Bodies that never end (in 64 KiB chunks, each written when the last one went out), that
  // drip a byte at a time, or that run past the Content-Length they announce.
  void start_stream(SoupServerMessage* message, const Route& route) {
    auto* headers = soup_server_message_get_response_headers(message);
    auto* body = soup_server_message_get_response_body(message);
    // Lets the library drop each chunk once it is written. Otherwise an endless body would pile up
    // in this process, the same one whose resident size the memory test measures.
    soup_message_body_set_accumulate(body, FALSE);
    if (route.stream == Route::Stream::overlong) {
      // Announces half of what is sent: for 200,000 bytes the header says 100,000. A client that
      // keeps to the header ends up with a truncated file, which then fails its signature.
      soup_message_headers_set_content_length(headers, route.body.size() / 2);
      soup_message_body_append(body, SOUP_MEMORY_COPY, route.body.data(), route.body.size());
      soup_message_body_complete(body);
      return;
    }
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    if (route.stream == Route::Stream::endless) {
      // Static for two reasons: SOUP_MEMORY_STATIC hands over the pointer without a copy, so the
      // bytes must outlive the message, and the lambda below can use the string without a capture,
      // which it needs to convert to a plain function pointer.
      static const std::string chunk(64 * 1024, 'e');
      soup_message_body_append(body, SOUP_MEMORY_STATIC, chunk.data(), chunk.size());
      // Each written chunk queues the next one, so a single chunk waits at a time and the body is
      // never completed. The exchange ends when the client gives up.
      g_signal_connect(message, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* written) {
                         soup_message_body_append(soup_server_message_get_response_body(written),
                                                  SOUP_MEMORY_STATIC, chunk.data(), chunk.size());
                       }),
                       nullptr);
      return;
    }
    // A drip: one byte every 20 ms until the exchange ends.
    struct Drip {
      SoupServerMessage* message;
      // Set by the "finished" signal and read by the timer. The signal handler does not free
      // anything, because the timer still holds the pointer and may fire once more.
      bool finished = false;
    };
    auto* drip = new Drip{message};
    g_signal_connect(message, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                       static_cast<Drip*>(data)->finished = true;
                     }),
                     drip);
    // The timer's own reference keeps the message valid between the end of the exchange and the
    // next tick, which notices the end.
    g_object_ref(message);
    // One byte per 20 ms is about 50 bytes a second: some 10 bytes in a 200 ms window and 30 in
    // 600 ms. The limits in the dripping cases are chosen around these numbers.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) -> gboolean {
          auto* dripping = static_cast<Drip*>(data);
          if (dripping->finished) return G_SOURCE_REMOVE;
          soup_message_body_append(soup_server_message_get_response_body(dripping->message),
                                   SOUP_MEMORY_STATIC, " ", 1);
          // The server stops writing a chunked body when it has no chunk left, so appending alone
          // would not send the byte; each tick has to resume the message.
          soup_server_message_unpause(dripping->message);
          return G_SOURCE_CONTINUE;
        },
        drip,
        [](gpointer data) {
          // Runs when the timer is removed and is the one place that frees the Drip. The signal
          // handler is disconnected first, since a later "finished" would write into freed memory,
          // and the message is released before the struct that holds its pointer.
          auto* dripping = static_cast<Drip*>(data);
          g_signal_handlers_disconnect_by_data(dripping->message, dripping);
          g_object_unref(dripping->message);
          delete dripping;
        });
  }

  // The base64 text of the signature minisign makes for `content`.
  std::string sign(std::string_view content, std::string_view trusted_comment,
                   const std::string& secret_key = VELTO_TEST_SECRET_KEY) {
    // Signs by running the tool on a file in the case's folder. Each call overwrites the same two
    // files, so only the returned text lasts beyond the next call.
    auto file = directory_ / "release.bin";
    write_file(file, content);
    auto signature = directory_ / "release.bin.minisig";
    // With the old signature gone, a failed run of minisign cannot leave an earlier result to be
    // taken for the new one.
    fs::remove(signature);
    std::vector<std::string> argv = {"minisign", "-S",
                                     "-s",       secret_key,
                                     "-m",       file.string(),
                                     "-x",       signature.string(),
                                     "-t",       std::string(trusted_comment)};
    // These pointers lead into the strings of `argv`, which must therefore stay unchanged until
    // the program has run. The spawn call expects a null at the end. No shell is involved, so the
    // tab in a trusted comment needs no quoting.
    std::vector<char*> args;
    for (auto& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    int status = 0;
    EXPECT_TRUE(g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             nullptr, nullptr, &status, nullptr));
    // g_spawn_sync reports only whether the program could be started; whether it succeeded is in
    // its wait status.
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "minisign failed";
    return base64(read_file(signature));
  }

  updater::UpdaterOptions options(std::vector<std::string> endpoints = {}) {
    updater::UpdaterOptions o;
    // For this build the template becomes /update/linux/x86_64/appimage, the path that publish()
    // fills. Cases that need other paths pass their own endpoints.
    o.endpoints =
        endpoints.empty()
            ? std::vector<std::string>{origin_ + "/update/{{target}}/{{arch}}/{{bundle_type}}"}
            : std::move(endpoints);
    o.public_key = base64(read_file(VELTO_TEST_PUBLIC_KEY));
    o.current_version = "0.2.3";
    o.package_kind = updater::PackageKind::appimage;
    if (over_tls) o.tls_ca_file = suite_directory_ / "ca.pem";
    // Goes with origin_: the plain build works over http and needs the setting, the TLS build
    // leaves it off so that plain addresses are refused.
    o.insecure_transport = !over_tls;
    o.require_signed_version = true;
    // The callback holds a copy of the path rather than `this`, so the options and whatever is
    // built from them do not depend on the fixture.
    auto path = program_;
    o.program_path = [path] { return std::optional<fs::path>(path); };
    return o;
  }

  // A release at /release.bin announced on the update path, signed for `version`.
  void publish(const std::string& version, const std::string& content, Route download = {}) {
    // The body given in `download` is always replaced by `content`; the other fields, such as
    // status or stream, are kept.
    download.body = content;
    routes_["/release.bin"] = download;
    // Sets only the body of the update route. A stream or status that an earlier case put on this
    // path stays in force, so a loop that changes those has to clear routes_ first.
    routes_["/update/linux/x86_64/appimage"].body =
        json{{"version", version},
             {"notes", "Notes"},
             {"pub_date", "2026-12-20T09:00:00Z"},
             {"platforms",
              {{"linux-x86_64-appimage",
                {{"url", origin_ + "/release.bin"},
                 {"signature", sign(content, "timestamp:1766221200\tversion:" + version)}}}}}}
            .dump();
  }

  // Turns the main context until the callback has filled `answer`, for at most 20 seconds. The
  // iteration must not block, or a lost answer would hang the test instead of reaching the
  // deadline. T has to be a std::expected with a text error, because a timeout is returned as one.
  // The value is moved out, so an answer can be waited for once.
  template <class T>
  T wait_for(std::optional<T>& answer) {
    auto deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!answer && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(answer) << "no answer";
    if (!answer) return T(std::unexpect, "no answer");
    return std::move(*answer);
  }

  using CheckResult = std::expected<std::optional<updater::Update>, std::string>;
  // The layers mean different things: an empty `answer` is no reply yet, an error in CheckResult
  // is a failed check, and an empty optional inside it is a check that found no update.
  CheckResult check(const updater::UpdaterClient& client, updater::CheckRequest request = {}) {
    std::optional<CheckResult> answer;
    client.check(std::move(request), [&](CheckResult result) { answer = std::move(result); });
    return wait_for(answer);
  }

  using DownloadResult = std::expected<std::shared_ptr<const updater::DownloadedFile>, std::string>;
  // Appends the progress events to the caller's vector in the order they arrive, and returns once
  // the final result is in.
  DownloadResult download(const updater::UpdaterClient& client, const updater::Update& update,
                          std::vector<json>& events, updater::RequestSettings extra = {}) {
    std::optional<DownloadResult> answer;
    client.download(
        update, std::move(extra), [&](const json& event) { events.push_back(event); },
        [&](DownloadResult result) { answer = std::move(result); });
    return wait_for(answer);
  }

  // One operation of the service as the page calls it.
  shell::CallResult call(shell::Service& service, const std::string& operation, json args) {
    // Builds the request a page would send: for "check" the command is "plugin:updater|check". All
    // calls of a case go through the same app_, so a resource id from one call is still valid in
    // the next.
    shell::Call request;
    request.command = "plugin:updater|" + operation;
    request.operation = operation;
    request.args = std::move(args);
    request.window_label = "main";
    std::optional<shell::CallResult> answer;
    service.call(app_, request, [&](shell::CallResult result) { answer = std::move(result); });
    return wait_for(answer);
  }

  void expect_program_unchanged() { EXPECT_EQ(read_file(program_), old_program); }

  // Whether `done` comes true while the main context runs, within 20 s.
  bool wait_until(const std::function<bool()>& done) {
    auto deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
    // The condition is tested once more, so a change made by the very last iteration still counts.
    return done();
  }

  // The update attempt folders in this process's temporary folder.
  static std::vector<fs::path> attempt_folders() {
    // Empty as well when the folder cannot be read. Since SetUpTestSuite gives this process a
    // temporary folder of its own, the attempts of other test processes do not show up.
    std::vector<fs::path> found;
    std::error_code error;
    for (auto& entry : fs::directory_iterator(g_get_tmp_dir(), error))
      if (entry.path().filename().string().starts_with(".velto-update-attempt-"))
        found.push_back(entry.path());
    return found;
  }

  struct Request {
    // handle() fills these by position, so their order must match the braces there.
    std::string path, accept, user_agent, marker;
    std::string accept_encoding = {};
  };

  // Static because one set of certificates serves the whole suite: made in SetUpTestSuite, before
  // a fixture object exists.
  static inline fs::path suite_directory_;
  static inline fs::path private_temporary_;
  fs::path directory_;
  fs::path program_;
  SoupServer* tls_server_ = nullptr;
  SoupServer* plain_server_ = nullptr;
  std::string https_origin_;
  std::string http_origin_;
  // The origin the cases normally use: the https one in the TLS build, the http one otherwise.
  std::string origin_;
  // Keyed by the exact path, without a host. Tests may change entries between requests, as the
  // handler looks them up afresh for each one.
  std::map<std::string, Route> routes_;
  std::vector<Request> requests_;
  std::vector<SoupServerMessage*> stalled_;
  // Holds the resource table in which a check leaves its update: the rid in the record is looked
  // up here by the later calls.
  shell::Application app_{shell::app_config(), shell::embedded_assets(), velto::page_names};
};

TEST_F(UpdaterService, CheckAnswers) {
  // A check does not verify signatures: even the text "s" used in some cases yields an update. It
  // only has to be present.
  const json download = {{"url", "https://localhost/r"}, {"signature", "c2ln"}};
  struct Case {
    const char* name;
    Route update;
    std::string version_or_error;  // "" for no update
  };
  // Points that are easy to miss: "0.2.3+2" counts as newer than 0.2.3, although semantic
  // versioning ignores build metadata when it orders releases; a leading "v" is dropped from the
  // reported version; and the key with the bundle type and the one without are both accepted, but
  // a deb entry is no substitute for an AppImage.
  const Case cases[] = {
      {"204", {204, ""}, ""},
      {"same version",
       {200, json{{"version", "0.2.3"}, {"platforms", {{"linux-x86_64", download}}}}.dump()},
       ""},
      {"older",
       {200, json{{"version", "0.1.9"}, {"url", "https://localhost/r"}, {"signature", "s"}}.dump()},
       ""},
      {"v prefix",
       {200,
        json{{"version", "v0.2.4"}, {"platforms", {{"linux-x86_64-appimage", download}}}}.dump()},
       "0.2.4"},
      {"build metadata",
       {200,
        json{{"version", "0.2.3+2"}, {"url", "https://localhost/r"}, {"signature", "s"}}.dump()},
       "0.2.3+2"},
      {"plain platform key",
       {200, json{{"version", "0.2.4"}, {"platforms", {{"linux-x86_64", download}}}}.dump()},
       "0.2.4"},
      {"chunked manifest",
       {200, json{{"version", "0.3.0"}, {"platforms", {{"linux-x86_64", download}}}}.dump(), true},
       "0.3.0"},
      {"only deb",
       {200, json{{"version", "0.2.4"}, {"platforms", {{"linux-x86_64-deb", download}}}}.dump()},
       "None of the fallback platforms `linux-x86_64-appimage, linux-x86_64` were found in the "
       "response `platforms` object"},
      {"500", {500, "oops"}, "Could not fetch a valid release JSON from the remote"},
      {"404", {404, "{}"}, "Could not fetch a valid release JSON from the remote"},
      {"no signature",
       {200, json{{"version", "0.2.4"}, {"url", "https://localhost/r"}}.dump()},
       "the `signature` field was not set on the updater response"},
      {"not JSON", {200, "<html>"}, "the release JSON could not be parsed"},
  };
  updater::UpdaterClient client(options());
  for (auto& [name, update, expected] : cases) {
    routes_["/update/linux/x86_64/appimage"] = update;
    requests_.clear();
    auto result = check(client);
    // Folds the three outcomes into one text to compare: the error, the version found, or an empty
    // string for no update.
    std::string seen = !result ? result.error() : *result ? (*result)->manifest.version : "";
    EXPECT_EQ(seen, expected) << name;
    // One request per check, also after a 404 or 500: with a single endpoint nothing is retried.
    // The assertion also guards the indexing below.
    ASSERT_EQ(requests_.size(), 1u) << name;
    EXPECT_EQ(requests_[0].accept, "application/json") << name;
    EXPECT_EQ(requests_[0].user_agent, "velto-updater/0.2.3") << name;
  }
}

TEST_F(UpdaterService, EndpointsAreAskedInOrder) {
  const std::string valid =
      json{{"version", "0.2.4"}, {"url", "https://localhost/r"}, {"signature", "s"}}.dump();
  // Parses as JSON but has neither url nor signature, so it fails as a release and not as a
  // document.
  const std::string invalid = json{{"version", "0.2.4"}}.dump();
  const std::string closed = "https://127.0.0.1:1/update";  // nothing listens there
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Route>> endpoints;  // path on the TLS server, or closed
    std::string version_or_error;
    std::size_t requests;
  };
  // A release or a 204 ends the search; an HTTP error, a bad manifest or a refused connection
  // moves on to the next endpoint. When none succeeds, the complaint about a bad manifest outlasts
  // a later 404. In "the last error counts" the first endpoint already has a release, so the
  // invalid second one is never asked.
  const Case cases[] = {
      {"500 then a release", {{"/a", {500, ""}}, {"/b", {200, valid}}}, "0.2.4", 2},
      {"204 stops at once", {{"/a", {204, ""}}, {"/b", {200, valid}}}, "", 1},
      {"a bad manifest is forgotten after a good one",
       {{"/a", {200, invalid}}, {"/b", {200, valid}}},
       "0.2.4",
       2},
      {"the last error counts", {{"/a", {200, valid}}, {"/b", {200, invalid}}}, "0.2.4", 1},
      {"a bad manifest, then a 404",
       {{"/a", {200, invalid}}, {"/b", {404, ""}}},
       "the `url` field was not set on the updater response",
       2},
      {"a connection error, then a release", {{"closed", {}}, {"/b", {200, valid}}}, "0.2.4", 1},
  };
  for (auto& [name, endpoints, expected, request_count] : cases) {
    std::vector<std::string> templates;
    for (auto& [path, route] : endpoints) {
      // Nothing listens at this address, so the attempt does not appear in requests_; that is why
      // its case expects one request for two endpoints.
      if (path == "closed") {
        templates.push_back(closed);
        continue;
      }
      templates.push_back(origin_ + path);
      routes_[path] = route;
    }
    requests_.clear();
    updater::UpdaterClient client(options(templates));
    auto result = check(client);
    std::string seen = !result ? result.error() : *result ? (*result)->manifest.version : "";
    EXPECT_EQ(seen, expected) << name;
    EXPECT_EQ(requests_.size(), request_count) << name;
  }
  // Only a connection error: it is the check's error.
  updater::UpdaterClient unreachable(options({closed}));
  auto result = check(unreachable);
  ASSERT_FALSE(result);
  // The text comes from the network library and may differ between systems, so the test only rules
  // out the general message used for bad HTTP answers.
  EXPECT_NE(result.error(), "Could not fetch a valid release JSON from the remote");
}

#if VELTO_UPDATER_OVER_TLS
TEST_F(UpdaterService, TransportRules) {
  routes_["/u"] = {204, ""};
  auto no_endpoints = options();
  no_endpoints.endpoints.clear();
  auto result = check(updater::UpdaterClient(no_endpoints));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Updater does not have any endpoints set.");

  // Refused by its scheme alone: requests_ is still empty afterwards, although a server is
  // listening there.
  auto plain = options({http_origin_ + "/u"});
  result = check(updater::UpdaterClient(plain));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_TRUE(requests_.empty());

  // The same address passes once the setting is on, which shows that the scheme was the only
  // obstacle. The 204 then means no update, hence the empty optional.
  plain.insecure_transport = true;
  result = check(updater::UpdaterClient(plain));
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(*result);
  EXPECT_EQ(requests_.size(), 1u);

  // A server whose certificate authority is not trusted is a failed request, not an update.
  auto untrusted = options({https_origin_ + "/u"});
  // Without the test authority the server's certificate cannot be verified. Only the failure is
  // checked, as its wording belongs to the TLS library.
  untrusted.tls_ca_file.clear();
  result = check(updater::UpdaterClient(untrusted));
  EXPECT_FALSE(result);
}
#endif

TEST_F(UpdaterService, TargetHeadersAndTimeout) {
  const json download = {{"url", "https://localhost/r"}, {"signature", "s"}};
  routes_["/update/custom/x86_64/appimage"] = {
      200, json{{"version", "0.2.4"}, {"platforms", {{"custom", download}}}}.dump()};
  updater::UpdaterClient client(options());
  updater::CheckRequest request;
  // The target is used twice: it replaces {{target}} in the address, giving
  // /update/custom/x86_64/appimage, and it is the key looked up in `platforms`.
  request.target = "custom";
  // Header names are case-insensitive, so "accept" has to replace the default Accept header.
  request.request.headers = {{"X-Marker", "m1"}, {"accept", "application/vnd.release+json"}};
  auto result = check(client, request);
  ASSERT_TRUE(result && *result) << (result ? "no update" : result.error());
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].marker, "m1");
  EXPECT_EQ(requests_[0].accept, "application/vnd.release+json");

  routes_["/update/linux/x86_64/appimage"] = {200, "", false, /*stall=*/true};
  updater::CheckRequest limited;
  // The server never answers this path, so the client's own limit of 300 ms must end the request,
  // well before wait_for gives up after 20 seconds.
  limited.request.timeout_ms = 300;
  result = check(client, limited);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the request timed out");
}

TEST_F(UpdaterService, DownloadEventsAddUp) {
  // A server that compresses when asked sends the file as it is: the download asks for no coding.
  const Route routes[] = {Route{}, Route{.chunked = true}, Route{.gzip = Route::Gzip::when_asked}};
  for (auto& route : routes) {
    const bool chunked = route.chunked;
    publish("0.2.4", new_program, route);
    updater::UpdaterClient client(options());
    auto update = check(client);
    ASSERT_TRUE(update && *update);
    std::vector<json> events;
    // Forgets the update check, so that the single request expected below is the download.
    requests_.clear();
    auto bytes = download(client, **update, events, {{{"X-Marker", "d"}}, {}, {}});
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(read_file((*bytes)->path()), new_program);
    auto folder = (*bytes)->path().parent_path();
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    // Drops the last reference to the file. The folder's path was taken beforehand, because the
    // file object can no longer be asked for it.
    bytes->reset();
    EXPECT_FALSE(fs::exists(folder)) << "the download goes with its last holder";
    // At least Started, one Progress and Finished; how many chunks arrive depends on the network.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    // A chunked answer announces no length, so the event carries null. In the gzip case the full
    // size is expected, because a request for "identity" gets the body uncompressed.
    json expected_length = chunked ? json(nullptr) : json(new_program.size());
    EXPECT_EQ(events.front()["data"]["contentLength"], expected_length) << chunked;
    EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
    std::size_t total = 0;
    // Leaves out the first and last event. Writing i + 1 < size avoids a subtraction that would
    // wrap around for an empty list.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      total += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(total, new_program.size());
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].accept, "application/octet-stream");
    EXPECT_EQ(requests_[0].accept_encoding, "identity");
    EXPECT_EQ(requests_[0].marker, "d");
  }
}

TEST_F(UpdaterService, FailedDownloadsInstallNothing) {
  updater::UpdaterClient client(options());
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string error;
  };
  auto other_key = [this] {
    auto secret = directory_ / "other.key";
    // Makes a fresh key pair without a password (-W), so that signing with it never waits for
    // input.
    run("minisign -G -W -p '" + (directory_ / "other.pub").string() + "' -s '" + secret.string() +
        "' >/dev/null");
    return secret.string();
  };
  const Case cases[] = {
      {"status",
       [&] {
         publish("0.2.4", new_program, Route{503, ""});
       },
       "Download request failed with status: 503"},
      {"changed bytes",
       [&] {
         publish("0.2.4", new_program);
         // Flips the lowest bit of the last byte after signing. The length stays right, so only
         // the signature can reveal the change.
         routes_["/release.bin"].body.back() ^= 1;
       },
       "The signature verification failed"},
      {"other key",
       [&] {
         publish("0.2.4", new_program);
         auto manifest = json::parse(routes_["/update/linux/x86_64/appimage"].body);
         manifest["platforms"]["linux-x86_64-appimage"]["signature"] =
             sign(new_program, "version:0.2.4", other_key());
         routes_["/update/linux/x86_64/appimage"].body = manifest.dump();
       },
       "The signature was created with a different key than the one provided"},
      {"signed for another version",
       [&] {
         publish("0.2.6", new_program);
         auto manifest = json::parse(routes_["/update/linux/x86_64/appimage"].body);
         // Key and content are right here; the signed comment alone names 0.2.5 while the manifest
         // says 0.2.6. This is how an old but genuine release offered as a new one is recognised.
         manifest["platforms"]["linux-x86_64-appimage"]["signature"] =
             sign(new_program, "timestamp:1766221200\tversion:0.2.5");
         routes_["/update/linux/x86_64/appimage"].body = manifest.dump();
       },
       "The update was signed for version 0.2.5 but the update endpoint announced version 0.2.6. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
  };
  for (auto& [name, prepare, error] : cases) {
    // Each case calls publish(), which replaces the download route and the manifest, so nothing of
    // the previous case remains. The check itself must succeed: all four faults surface in the
    // download.
    prepare();
    auto update = check(client);
    ASSERT_TRUE(update && *update) << name;
    std::vector<json> events;
    auto bytes = download(client, **update, events);
    ASSERT_FALSE(bytes) << name;
    EXPECT_EQ(bytes.error(), error) << name;
    expect_program_unchanged();
  }
}

TEST_F(UpdaterService, DownloadAndInstallThroughTheService) {
  publish("0.2.4", new_program);
  auto service = updater::make_updater_service(options());
  EXPECT_EQ(service->name(), "updater");
  auto record = call(*service, "check", json::object());
  ASSERT_TRUE(record) << record.error();
  ASSERT_TRUE(record->is_object());
  EXPECT_EQ((*record)["currentVersion"], "0.2.3");
  EXPECT_EQ((*record)["version"], "0.2.4");
  EXPECT_EQ((*record)["date"], "2026-12-20T09:00:00Z");
  EXPECT_EQ((*record)["body"], "Notes");
  EXPECT_EQ((*record)["rawJson"]["version"], "0.2.4");
  auto rid = (*record)["rid"];
  ASSERT_TRUE(app_.resources().get<shell::Resource>(rid.get<std::uint32_t>()));

  // A call without its event channel fails before anything is installed. This and the unknown id
  // below leave the update usable: the same rid installs it afterwards.
  auto missing_channel = call(*service, "download_and_install", {{"rid", rid}});
  ASSERT_FALSE(missing_channel);
  expect_program_unchanged();
  auto unknown =
      call(*service, "download_and_install", {{"rid", 999}, {"onEvent", {{"__channel__", 1u}}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "update id 999 is invalid");

  auto installed =
      call(*service, "download_and_install", {{"rid", rid}, {"onEvent", {{"__channel__", 1u}}}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed->is_null());
  EXPECT_EQ(read_file(program_), new_program);
  struct stat info {};
  ASSERT_EQ(::stat(program_.c_str(), &info), 0);
  // The new file must have the mode SetUp gave the old one, or the program could no longer be
  // started. The mask drops the file type but keeps the special bits, so that an unexpected one
  // would show.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(UpdaterService, DownloadThenInstallConsumesTheBytes) {
  publish("0.2.4", new_program);
  auto service = updater::make_updater_service(options());
  auto record = call(*service, "check", json::object());
  ASSERT_TRUE(record && record->is_object());
  auto bytes_rid =
      call(*service, "download", {{"rid", (*record)["rid"]}, {"onEvent", {{"__channel__", 2u}}}});
  ASSERT_TRUE(bytes_rid) << bytes_rid.error();
  // Downloading alone must not touch the program; only the install call replaces it.
  expect_program_unchanged();
  json args = {{"updateRid", (*record)["rid"]}, {"bytesRid", *bytes_rid}};
  auto installed = call(*service, "install", args);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(program_), new_program);
  // The first install used up the downloaded bytes, so the same arguments now fail on the bytes id
  // and not on the update id.
  auto again = call(*service, "install", args);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "bytes id " + std::to_string(bytes_rid->get<std::uint32_t>()) + " is invalid");
}

TEST_F(UpdaterService, InstallNeedsTheProgramFile) {
  // Published with a valid signature, so it passes verification and is refused for its format
  // alone.
  const std::string not_a_program = "plain text, neither ELF nor gzip";
  publish("0.2.4", not_a_program);
  auto service = updater::make_updater_service(options());
  auto record = call(*service, "check", json::object());
  ASSERT_TRUE(record && record->is_object());
  auto failed = call(*service, "download_and_install",
                     {{"rid", (*record)["rid"]}, {"onEvent", {{"__channel__", 3u}}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "invalid updater binary format");
  expect_program_unchanged();

  publish("0.2.4", new_program);
  auto without_path = options();
  // With no known program file there is nothing to replace. The update is still offered by the
  // check, and the attempt fails when it is to be installed.
  without_path.program_path = [] { return std::optional<fs::path>(); };
  auto lost = updater::make_updater_service(without_path);
  record = call(*lost, "check", json::object());
  ASSERT_TRUE(record && record->is_object());
  failed = call(*lost, "download_and_install",
                {{"rid", (*record)["rid"]}, {"onEvent", {{"__channel__", 4u}}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to determine updater package extract path.");
  expect_program_unchanged();
}

// Broken and hostile release servers: each gives its error, and the program stays as it was.
TEST_F(UpdaterService, BadServersGiveTheirErrorAndInstallNothing) {
  const std::string update_path = "/update/linux/x86_64/appimage";
  // Changes the announced address or signature; an empty argument leaves that field as it is. It
  // edits the manifest already on the route, so publish() must have run before.
  auto set_download = [&](const std::string& url, const std::string& signature) {
    auto manifest = json::parse(routes_[update_path].body);
    auto& entry = manifest["platforms"]["linux-x86_64-appimage"];
    if (!url.empty()) entry["url"] = url;
    if (!signature.empty()) entry["signature"] = signature;
    routes_[update_path].body = manifest.dump();
  };
  struct Case {
    const char* name;
    std::function<void(updater::UpdaterOptions&)> prepare;
    std::string error;  // its beginning
  };
  std::vector<Case> cases = {
      {"endless manifest",
       [&](auto&) { routes_[update_path] = Route{.stream = Route::Stream::endless}; },
       "the release JSON is larger than 1 MiB"},
      {"manifest nested 100,000 deep",
       [&](auto&) {
         // 100,000 brackets each way make about 200,000 bytes, well under the 1 MiB limit, so it
         // is the nesting that has to be refused here and not the size.
         routes_[update_path].body =
             R"({"version":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
       },
       "the release JSON is nested deeper than 64 levels"},
      {"dripping manifest",
       [&](auto& o) {
         routes_[update_path] = Route{.stream = Route::Stream::drip};
         // In 300 ms about 15 bytes arrive. The answer keeps moving, so the limit has to cover the
         // whole check and not just the silence between two bytes.
         o.check_deadline_ms = 300;
       },
       "the update check did not finish within 300 milliseconds"},
      {"endless download",
       [&](auto& o) {
         publish("0.2.4", new_program, Route{.stream = Route::Stream::endless});
         // 4 MiB are 64 of the server's 64 KiB chunks, so the limit is passed soon after the
         // start.
         o.max_download_bytes = 4u << 20;
       },
       "the download is larger than 4 MiB"},
      {"dripping download",
       [&](auto& o) {
         publish("0.2.4", new_program, Route{.stream = Route::Stream::drip});
         // About 10 bytes arrive in this window, far fewer than the 1 KiB that the default minimum
         // asks for.
         o.progress_window_ms = 200;
       },
       "the download stalled: fewer than 1 KiB arrived in 200 milliseconds"},
      {"download that trickles under the overall floor",
       [&](auto& o) {
         publish("0.2.4", new_program, Route{.stream = Route::Stream::drip});
         // Enough to pass the progress rule, far below the floor.
         o.progress_min_bytes = 1;
         // The 10 or so bytes per window satisfy the minimum of one, so the stall rule stays
         // quiet. Over 600 ms some 30 bytes arrive where 8 KiB/s would bring about 4,900, and the
         // floor rule ends the download.
         o.progress_window_ms = 200;
         o.floor_window_ms = 600;
       },
       "the download is too slow: less than 8 KiB/s over 600 milliseconds"},
      {"body longer than its Content-Length",
       [&](auto&) { publish("0.2.4", new_program, Route{.stream = Route::Stream::overlong}); },
       "The signature verification failed"},
      {"content coding that was not asked for",
       [&](auto&) { publish("0.2.4", new_program, Route{.gzip = Route::Gzip::always}); },
       "the download came with Content-Encoding gzip, which was not asked for"},
      {"archive whose program is larger than the limit",
       [&](auto& o) {
         auto source = directory_ / "archive";
         fs::create_directories(source);
         // The added megabyte of one repeated letter compresses to almost nothing. The archive
         // therefore stays under the 256 KiB download limit while the program inside exceeds it,
         // which tests the limit on unpacking.
         write_file(source / "Velto.AppImage", new_program + std::string(1u << 20, 'z'));
         run("tar -czf '" + (directory_ / "a.tar.gz").string() + "' -C '" + source.string() +
             "' Velto.AppImage");
         publish("0.2.4", read_file(directory_ / "a.tar.gz"));
         o.max_download_bytes = 256u << 10;
       },
       "the program in the update archive is larger than 256 KiB"},
      {"redirect to plain http",
       [&](auto&) {
         // Names under .invalid never resolve, so a client that followed the redirect would report
         // a lookup failure instead of the refusal expected here.
         publish(
             "0.2.4", new_program,
             Route{302, "", false, false, Route::Stream::none, "http://velto.invalid/release.bin"});
       },
       "The updater may only use a secure protocol like `https`; refused "
       "http://velto.invalid/release.bin"},
      {"plain http download address",
       [&](auto&) {
         publish("0.2.4", new_program);
         set_download("http://velto.invalid/release.bin", "");
       },
       "The updater may only use a secure protocol like `https`; refused "
       "http://velto.invalid/release.bin"},
      {"release signed without a version",
       [&](auto&) {
         publish("0.2.6", new_program);
         // Signed with the right key over the right content, but the comment has no version field.
         // It must be refused because options() sets require_signed_version.
         set_download("", sign(new_program, "timestamp:1766221200\tfile:release.bin\thashed"));
       },
       "The update signature does not specify the version it was signed for"},
      {"archive with an empty entry",
       [&](auto&) {
         auto source = directory_ / "archive";
         fs::create_directories(source);
         // The archive itself is well formed and correctly signed; the entry that would become the
         // program has no bytes and so no ELF header.
         write_file(source / "Velto.AppImage", "");
         run("tar -czf '" + (directory_ / "a.tar.gz").string() + "' -C '" + source.string() +
             "' Velto.AppImage");
         publish("0.2.4", read_file(directory_ / "a.tar.gz"));
       },
       "invalid updater binary format"},
  };
  // Unlike the .invalid addresses, these lead to a server that is really running, so the refusal
  // cannot be a mere connection failure. The plain build must allow such addresses, since its own
  // origin is one.
  if (over_tls) {
    // Plain http even to this machine, when the build allows none.
    cases.push_back({"plain http download on loopback",
                     [&](auto&) {
                       publish("0.2.4", new_program);
                       set_download(http_origin_ + "/release.bin", "");
                     },
                     "The updater may only use a secure protocol like `https`; refused " +
                         http_origin_ + "/release.bin"});
    cases.push_back({"redirect to plain http on loopback",
                     [&](auto&) {
                       publish("0.2.4", new_program,
                               Route{302, "", false, false, Route::Stream::none,
                                     http_origin_ + "/release.bin"});
                     },
                     "The updater may only use a secure protocol like `https`; refused " +
                         http_origin_ + "/release.bin"});
  }
  for (auto& [name, prepare, error] : cases) {
    // Needed because publish() keeps the other settings of the update route: the endless manifest
    // of the first case would otherwise stream on in the later ones.
    routes_.clear();
    auto o = options();
    prepare(o);
    auto service = updater::make_updater_service(o);
    // Faults in the manifest end the check, the others the download. Whichever call fails first is
    // kept here, so one comparison serves both.
    std::optional<shell::CallResult> failed;
    auto record = call(*service, "check", json::object());
    if (!record) {
      failed = record;
    } else {
      ASSERT_TRUE(record->is_object()) << name;
      failed = call(*service, "download_and_install",
                    {{"rid", (*record)["rid"]}, {"onEvent", {{"__channel__", 9u}}}});
    }
    ASSERT_FALSE(*failed) << name;
    // Compares only the beginning, as the case table promises, so an error may carry further
    // detail after it.
    EXPECT_EQ(failed->error().substr(0, error.size()), error) << name;
    expect_program_unchanged();
    // The failed attempt's folder goes once the service lets go of the exchange.
    service.reset();
    // The clean-up may need further turns of the main loop, so the test waits for the folders to
    // vanish instead of looking once.
    EXPECT_TRUE(wait_until([] { return attempt_folders().empty(); })) << name;
  }
}

#if !VELTO_UPDATER_OVER_TLS
// The download streams to a file: an endless body costs no more memory than a short one.
TEST_F(UpdaterService, AnEndlessDownloadStaysWithinItsMemory) {
  publish("0.2.4", new_program, Route{.stream = Route::Stream::endless});
  auto o = options();
  o.max_download_bytes = 64u << 20;
  updater::UpdaterClient client(o);
  auto update = check(client);
  ASSERT_TRUE(update && *update);
  // Measured after the check, so that memory taken to set up the client and the first connection
  // does not count as growth of the download.
  auto before = resident_bytes();
  std::uint64_t peak = before;
  std::optional<DownloadResult> answer;
  client.download(
      **update, {}, [&](const json&) { peak = std::max(peak, resident_bytes()); },
      [&](DownloadResult result) { answer = std::move(result); });
  auto result = wait_for(answer);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the download is larger than 64 MiB");
  // The limit is half of the 64 MiB that arrive, so a download kept in memory would exceed it. The
  // server's share is counted too, as it runs in this process. The subtraction cannot wrap, since
  // `peak` starts at `before` and never falls.
  EXPECT_LT(peak - before, 32u << 20) << "peak growth in bytes: " << peak - before;
  expect_program_unchanged();
}
#endif

TEST_F(UpdaterService, TheRecordSaysWhetherTheUpdateCanInstall) {
  const std::string single =
      json{{"version", "0.2.4"}, {"url", origin_ + "/r"}, {"signature", "s"}}.dump();
  routes_["/update/linux/x86_64/appimage"].body = single;
  // Without a package kind {{bundle_type}} becomes "unknown", and the last case asks this path.
  routes_["/update/linux/x86_64/unknown"].body = single;
  struct Case {
    const char* name;
    std::function<void(updater::UpdaterOptions&)> prepare;
    bool installable;
  };
  const Case cases[] = {
      {"AppImage with its file", [](auto&) {}, true},
      {"AppImage without its file",
       [](auto& o) { o.program_path = [] { return std::optional<fs::path>(); }; }, false},
      {"no package kind", [](auto& o) { o.package_kind.reset(); }, false},
  };
  for (auto& [name, prepare, installable] : cases) {
    auto o = options();
    prepare(o);
    auto service = updater::make_updater_service(o);
    // An update that cannot be installed is still reported; the record only marks it as such, so
    // the page can tell the user about it.
    auto record = call(*service, "check", json::object());
    ASSERT_TRUE(record && record->is_object()) << name << (record ? "" : record.error());
    EXPECT_EQ((*record)["installable"], installable) << name;
  }
}

TEST_F(UpdaterService, ProgramSettingsFollowTheBuild) {
  auto settings = updater::program_options(shell::app_config(), false);
  ASSERT_EQ(settings.endpoints.size(), 1u);
  EXPECT_TRUE(
      settings.endpoints[0].ends_with("/api/desktop/update/{{target}}/{{arch}}/{{bundle_type}}"));
  EXPECT_EQ(settings.current_version, "0.2.3");
  EXPECT_TRUE(settings.require_signed_version);
  EXPECT_EQ(settings.public_key,
            base64(read_file(VELTO_TEST_PUBLIC_KEY)).substr(0, settings.public_key.size()));
  // The insecure setting admits plain http to this machine only.
  EXPECT_EQ(updater::program_options(shell::app_config(), true).insecure_transport,
            settings.endpoints[0].starts_with("http://localhost:"));
  EXPECT_FALSE(settings.insecure_transport);
  // Set after the options were made: the path is read from the environment when program_path is
  // called, not when the settings are built.
  g_setenv("APPIMAGE", program_.c_str(), TRUE);
  EXPECT_EQ(settings.program_path(), program_);
  g_unsetenv("APPIMAGE");
  EXPECT_EQ(settings.program_path(), std::nullopt);
}

}  // namespace
